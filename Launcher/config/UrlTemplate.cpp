/*
 * Expands the {{...}} variables of URL templates by plain text replacement, one variable after
 * another in a fixed order. The three-argument form takes every value as a parameter; the
 * one-argument form takes them from the process-wide configuration, the launcher's version record
 * and the clock.
 */
#include "config/UrlTemplate.h"

#include <chrono>

#include "config/Config.h"
#include "config/VersionInfo.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher {

void expandUrlTemplate(std::string& text, const Config& config, const std::string& launcherVersion,
                       std::int64_t unixSeconds) {
    // The table holds only pointers, so `timestamp` and the configuration strings must stay alive
    // and unchanged until the loop ends.
    const std::string timestamp = std::to_string(unixSeconds);
    // The order matters: a value may itself hold a variable of a later row.
    const struct {
        const char* variable;
        const char* value;
    } kVariables[] = {
        {"{{clientId}}", config.clientId.c_str()},
        {"{{brandId}}", config.brandId.c_str()},
        {"{{brandName}}", config.name.c_str()},
        {"{{pathId}}", config.pathId.c_str()},
        {"{{siteId}}", config.siteId.c_str()},
        {"{{language}}", config.language.c_str()},
        {"{{environment}}", config.environment.c_str()},
        {"{{architecture}}", config.arch.c_str()},
        {"{{appLoaderArch}}", config.appLoaderArch.c_str()},
        {"{{launcherVersion}}", launcherVersion.c_str()},
        {"{{ciBuildVersion}}", kCiBuildVersion},
        {"{{timestamp}}", timestamp.c_str()},
        {"{{os}}", Platform::kOsTemplateName},
        {"{{schemeVersion}}", kSchemeVersion},
    };
    // Example: a pathId value holding {{language}} is expanded in the later {{language}} row,
    // while one holding {{clientId}} stays literal because that row has already run.
    for (const auto& entry : kVariables) {
        ReplaceAll(text, entry.variable, entry.value);
    }
}

void expandUrlTemplate(std::string& text) {
    // The time is read once, so every {{timestamp}} in the text gets the same whole number of
    // seconds, truncated by duration_cast.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    expandUrlTemplate(text, Config::getInstance(), versionRecord(launcher).version,
                      std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string expandedCopy(const char* text) {
    // A null pointer becomes an empty string, and the expansion leaves it empty.
    std::string copy = text == nullptr ? std::string() : std::string(text);
    expandUrlTemplate(copy);
    return copy;
}

}  // namespace Launcher
