/*
 * Builds the launcher's identity from the configuration document, then from launcher.ini. The
 * constructor registers each string field under a key of the "config" section with the CJsonMapper
 * base. assignFrom then checks the brand and environment, puts names into one spelling, and
 * derives the storage folder and the architecture. loadLauncherConfig parses the document first
 * and applies the INI overrides afterwards. INI values therefore replace document values, and the
 * architecture is resolved again from the overridden arch.
 */
#include "config/Config.h"

#include "config/Architecture.h"
#include "config/IniFile.h"
#include "config/Resource.h"
#include "fs/StorageLayout.h"
#include "util/AsciiText.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr const char* kSection = "config";

// Only ASCII a-z change; every other byte, UTF-8 sequences included, passes through, so the result
// does not depend on the locale.
std::string asciiUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

struct EnvironmentName {
    ENVIRONMENT_KIND kind;
    const char* name;
};

constexpr EnvironmentName kEnvironments[] = {
    {LIVE, "live"},
    {UAT, "uat"},
    {TEST, "test"},
    {DR, "dr"},
};

// The name is lowered before the compare, so "UAT" and "Uat" both give UAT; a name not in the
// table gives INVALID.
ENVIRONMENT_KIND environmentKindOf(const std::string& environment) {
    const std::string lower = asciiLower(environment);
    for (const auto& entry : kEnvironments) {
        if (lower == entry.name) {
            return entry.kind;
        }
    }
    return INVALID;
}

// Returns the table's lower-case spelling; a kind not in the table, such as INVALID, gives the
// empty text.
const char* environmentNameOf(ENVIRONMENT_KIND kind) {
    for (const auto& entry : kEnvironments) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "";
}

}  // namespace

Config::Config() {
    bind(&brandId, kSection, "brandId");
    bind(&clientId, kSection, "clientId");
    bind(&siteId, kSection, "siteId");
    bind(&pathId, kSection, "pathId");
    bind(&environment, kSection, "environment");
    bind(&name, kSection, "name");
    bind(&appLoaderArch, kSection, "appLoaderArch");
    bind(&language, kSection, "language");
    bind(&tag, kSection, "tag");
    bind(&arch, kSection, "arch");
    bind(&atag, kSection, "atag");
}

RESULT_CODE Config::assignFrom(const JsonValueSource& source) {
    const RESULT_CODE assigned = CJsonMapper::assignFrom(source);
    if (assigned != SUCCESS) {
        return assigned;
    }
    if (brandId.empty()) {
        return INVALID_BRAND;
    }
    // An absent environment means LIVE; a present but unknown one is rejected rather than
    // defaulted.
    environmentKind = environment.empty() ? LIVE : environmentKindOf(environment);
    if (environmentKind == INVALID) {
        return INVALID_ENVIRONMENT;
    }
    // Rewrites the environment to its table spelling, e.g. "Test" becomes "test", which the folder
    // suffix below relies on.
    environment = environmentNameOf(environmentKind);
    brandId = asciiUpper(brandId);
    // The brand is already upper-cased here, so brand "abc" with no name gives name "ABC".
    if (name.empty()) {
        name = brandId;
    }
    if (language.empty()) {
        language = "en";
    }
    // pathId, when given, names the folder as it is; otherwise clientId is used, with a suffix
    // outside LIVE: clientId "c1" in "uat" gives "c1_UAT", and in "live" just "c1".
    std::string folder = pathId;
    if (folder.empty()) {
        folder = clientId;
        if (environmentKind != LIVE) {
            // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "_" + string&&.
            folder += '_';
            folder += asciiUpper(environment);
        }
    }
    storageName = Utf8ToWide(folder);
    // Runs last, so the architecture follows arch as the document gave it; applyLauncherIni
    // resolves it again after overriding arch.
    resolveArch();
    return SUCCESS;
}

void Config::resolveArch() {
    ResolvedArch resolved = resolveAppLoaderArch(arch, isOs64Bit());
    appLoaderArch = std::move(resolved.appLoaderArch);
    isAutoDetectAppLoaderArch = resolved.isAutoDetected;
}

// Not part of assignFrom: a document lacking these identifiers still loads with SUCCESS.
RESULT_CODE Config::validateIdentifiers() const {
    if (clientId.empty()) {
        return INVALID_CLIENT_ID;
    }
    if (pathId.empty()) {
        return INVALID_PATH_ID;
    }
    return SUCCESS;
}

void applyLauncherIni(Config& config, const std::wstring& iniPath) {
    // Pairs each INI key with a pointer to its Config member, so one loop handles every override
    // the same way.
    const struct {
        const wchar_t* key;
        std::string Config::*field;
    } kOverrides[] = {
        {L"language", &Config::language},
        {L"tag", &Config::tag},
        {L"arch", &Config::arch},
        {L"atag", &Config::atag},
    };
    for (const auto& entry : kOverrides) {
        std::string value = WideToUtf8(readProfileString(iniPath, L"config", entry.key));
        // An empty or missing INI value keeps the document's value rather than clearing it.
        if (value.empty()) {
            continue;
        }
        // "x86" in the file is no choice at all: the app loader architecture is then
        // detected from the system.
        if (entry.field == &Config::arch && archKind(value) == 1) {
            value = "unified";
        }
        config.*entry.field = std::move(value);
    }
    // Runs unconditionally, even when no key was overridden.
    config.resolveArch();
}

RESULT_CODE loadLauncherConfig(Config& config, const char* documentText,
                               const std::wstring& iniPath) {
    // A parse failure returns before the INI is read, so no override is applied.
    const RESULT_CODE parsed = config.parse(documentText);
    if (parsed != SUCCESS) {
        return parsed;
    }
    applyLauncherIni(config, iniPath);
    return SUCCESS;
}

RESULT_CODE loadLauncherConfig() {
    const std::string document = loadResourceText(kLauncherConfigResource);
    return loadLauncherConfig(Config::getInstance(), document.c_str(),
                              inLauncherDirectory(L"launcher.ini"));
}

}  // namespace Launcher
