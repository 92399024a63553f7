#pragma once

#include <cstdint>
#include <string>

#include "config/JsonMapper.h"
#include "util/ResultCode.h"
#include "util/Singleton.h"

namespace Launcher {

// The environment the launcher talks to.
enum ENVIRONMENT_KIND : std::int32_t {
    INVALID = 0,
    LIVE = 1,
    UAT = 2,
    TEST = 3,
    DR = 4,
};

// The identity of this launcher installation, filled from the "config" section of the
// launcher configuration document. Loaded once on the user-interface thread before any other
// thread starts, read-only afterwards.
class Config : public CJsonMapper, public _Util::TSingletone<Config> {
public:
    Config();

    // After the document's values: checks the brand and the environment, fills in the
    // defaults and derives `storageName` and the app loader architecture. `INVALID_BRAND`
    // without a brand, `INVALID_ENVIRONMENT` for an unknown environment name.
    RESULT_CODE assignFrom(const JsonValueSource& source) override;

    // Recomputes `appLoaderArch` and `isAutoDetectAppLoaderArch` from `arch`.
    void resolveArch();

    // Whether the identifiers the update needs are present: `INVALID_CLIENT_ID`,
    // `INVALID_PATH_ID` or `SUCCESS`.
    RESULT_CODE validateIdentifiers() const;

    ENVIRONMENT_KIND environmentKind = INVALID;
    std::string brandId;
    std::string clientId;
    std::string siteId;
    std::string pathId;
    std::string environment;
    std::string name;
    std::string appLoaderArch;
    std::string language;
    std::string tag;
    std::string arch;
    std::string atag;
    // This installation's folder name inside the temporary download folder.
    std::wstring storageName;
    bool isAutoDetectAppLoaderArch = false;
};

// Loads `config` from the document text, then applies the overrides of the INI file at
// `iniPath` (see `applyLauncherIni`). `FAIL_TO_PARSE_JSON` for a missing, empty or malformed
// document, otherwise the result of `Config::assignFrom`.
RESULT_CODE loadLauncherConfig(Config& config, const char* documentText,
                               const std::wstring& iniPath);

// Takes "language", "tag", "arch" and "atag" of section "config" of the INI file where they
// are non-empty; an "arch" of "x86" (any letter case) means "unified". Then resolves the
// architecture. A missing or unreadable file changes nothing but that.
void applyLauncherIni(Config& config, const std::wstring& iniPath);

// The start-up load of the process-wide configuration: the document compiled into the
// program, with the overrides of the "launcher.ini" beside it.
RESULT_CODE loadLauncherConfig();

}  // namespace Launcher
