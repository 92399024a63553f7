/*
 * Decides whether an installed target can be trusted before versions are compared, and returns a
 * problem text, or an empty one when the target is usable. Every target gets the version and
 * folder checks. Only app_loader, and only once those pass, also gets the executable and
 * architecture check.
 */
#include "update/InstalledTarget.h"

#include "config/Architecture.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "update/ExecutableKind.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr char kAppLoaderFile[] = "ZOzar.exe";

}  // namespace

std::string checkInstalledTarget(UPDATE target, const CVersionInfo& record,
                                 const CUpdateINFO& manifest) {
    std::string problem = checkVersionAndFolder(target, record);
    if (!problem.empty() || target != app_loader) {
        return problem;
    }
    return checkAppLoaderExecutable(record, manifest);
}

std::string checkVersionAndFolder(UPDATE target, const CVersionInfo& record) {
    if (record.version.empty()) {
        return "empty version";
    }
    const std::wstring folder = targetDirectory(target);
    if (tooShortToTouch(folder)) {
        return "invalid update path";
    }
    if (!isDirectory(folder)) {
        return "not exists path";
    }
    return {};
}

std::string checkAppLoaderExecutable(const CVersionInfo& record, const CUpdateINFO& manifest) {
    const std::wstring folder = appLoaderDirectory();
    if (!isExistingFile(joinPath(folder, Utf8ToWide(kAppLoaderFile)))) {
        return "not exists app loader executable file!(ZOzar.exe)";
    }
    const int wanted = archKind(manifest.arch);
    const int installed = appLoaderArchKind(folder);
    // A zero on either side skips the comparison: a release architecture of 1 against an installed
    // 0 is no mismatch.
    if (wanted != 0 && installed != 0 && wanted != installed) {
        // Removing both the version record and the folder means the next update finds nothing
        // installed and installs it afresh.
        removeFile(record.sourcePath);
        removeTree(folder);
        return "MISMATCH_ARCHITECTURE";
    }
    return {};
}

}  // namespace Launcher
