/*
 * Starts the app loader with the run's configuration. A table maps each `Config` field to an
 * environment variable and an argument format. `runApp` fills both from the table, then sets the
 * identity and launcher-location variables and the run's own `launchEnv` entries, and finally
 * calls `runAppLoader`. Every variable is set before the start.
 */
#include "config/Config.h"
#include "config/UrlTemplate.h"
#include "core/MainProcess.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "telemetry/Identity.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The app loader receives the configuration both as arguments and as environment.
struct ConfigurationEntry {
    const wchar_t* variable;
    const char* argumentFormat;
    // A pointer to a `Config` member, so one loop can read every field.
    std::string Config::*value;
};

constexpr ConfigurationEntry kConfigurationEntries[] = {
    {L"QZ_ENV_env", "env=\"%s\"", &Config::environment},
    {L"QZ_ENV_brand", "brand=\"%s\"", &Config::brandId},
    {L"QZ_ENV_clientId", "clientId=\"%s\"", &Config::clientId},
    {L"QZ_ENV_lang", "lang=\"%s\"", &Config::language},
    {L"QZ_ENV_tags", "tags=\"%s\"", &Config::tag},
    {L"QZ_ENV_atag", "atag=\"%s\"", &Config::atag},
    {L"QZ_ENV_brandName", "brandName=\"%s\"", &Config::name},
    {L"QZ_ENV_siteId", "siteId=\"%s\"", &Config::siteId},
    {L"QZ_ENV_pathId", "pathId=\"%s\"", &Config::pathId},
    {L"QZ_ENV_arch", "arch=\"%s\"", &Config::arch},
};

// Every variable is logged and set through this one helper, so the telemetry variable is kept out
// of the log in one place.
void setAppLoaderVariable(const std::wstring& name, const std::wstring& value) {
    // The telemetry settings carry the endpoint key: they are handed over but never logged.
    if (name != L"QZ_RUM_CONFIG_JSON") {
        Log("runApp ENV %s=%s", WideToUtf8(name).c_str(), WideToUtf8(value).c_str());
    }
    SetEnvVar(name.c_str(), value.c_str());
}

}  // namespace

RESULT_CODE MainProcess::runApp() {
    const Config& config = Config::getInstance();
    std::vector<std::wstring> arguments;
    for (const ConfigurationEntry& entry : kConfigurationEntries) {
        const std::string& value = config.*entry.value;
        // An empty field adds no argument, but its variable is still set (to empty). For example,
        // language "en" gives the argument lang="en" and QZ_ENV_lang=en.
        if (!value.empty()) {
            arguments.push_back(Utf8ToWide(FormatString(entry.argumentFormat, value.c_str())));
        }
        setAppLoaderVariable(entry.variable, Utf8ToWide(value));
    }
    Log("runApp %s", WideToUtf8(joinArguments(arguments)).c_str());

    setAppLoaderVariable(L"QZ_RUM_UUID", Utf8ToWide(deviceIdentifier()));
    setAppLoaderVariable(L"QZ_RUM_PUID", Utf8ToWide(runIdentifier()));
    setAppLoaderVariable(L"QZ_ENV_LAUNCHER_PATH", launcherDirectory());
    setAppLoaderVariable(L"QZ_ENV_LAUNCHER_FILE_PATH", executablePath());
    setAppLoaderVariable(L"QZ_ENV_LAUNCHER_VERSION", Utf8ToWide(kCiBuildVersion));
    // The `launchEnv` entries are set last, so one that shares a name with a variable above
    // overrides it.
    for (const auto& [name, value] : launchEnv) {
        setAppLoaderVariable(name, value);
    }
    return runAppLoader(arguments);
}

}  // namespace Launcher
