/*
 * Builds each target's version record. It binds the four fields to the "update" section, then
 * fills them from the compiled-in resource for the launcher or from the record file for any other
 * target. When no name was given, it uses the target's update name.
 */
#include "config/VersionInfo.h"

#include "config/Resource.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr const char* kSection = "update";

}  // namespace

CVersionInfo::CVersionInfo(UPDATE target) : CVersionInfo(target, versionFilePath(target)) {}

CVersionInfo::CVersionInfo(UPDATE target, const std::wstring& recordFile) : type(target) {
    bind(&name, kSection, "name");
    bind(&version, kSection, "version");
    bind(&path, kSection, "path");
    bind(&arch, kSection, "arch");
    // The empty target value binds the fields but loads nothing, and its name stays empty.
    if (type == UPDATE{}) {
        return;
    }
    if (type == launcher) {
        // A launcher executable always brings its own record.
        parse(loadResourceText(kLauncherVersionResource).c_str());
    } else {
        // The result is ignored, so a missing or malformed file leaves the fields as bound.
        CVersionInfo::loadFile(recordFile.c_str());
    }
    if (name.empty()) {
        name = updateName(type);
    }
}

RESULT_CODE CVersionInfo::loadFile(const wchar_t* path) {
    Log("load from file : %s", WideToUtf8(path).c_str());
    sourcePath = path == nullptr ? std::wstring() : std::wstring(path);
    return CJsonMapper::loadFile(path);
}

CVersionInfo& versionRecord(UPDATE target) {
    return CVersionInfo::getInstance(target);
}

std::wstring versionFilePath(UPDATE target) {
    switch (target) {
        case launcher:
            return joinPath(launcherDirectory(), L"launcher_version.json");
        case app_loader:
            return joinPath(storageDirectory(), L"app_loader_version.json");
        case app_game:
            return joinPath(gameDirectory(), L"app_game_version.json");
    }
    // Any value outside the three targets reaches here.
    return {};
}

}  // namespace Launcher
