#include "update/PlaceLauncher.h"

#include <string>

#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "util/Platform.h"
#include "util/RunHost.h"

namespace Launcher {

namespace {

bool launcherFolderRefusesWriting() {
    RunHost* host = RunHost::current();
    return host != nullptr && host->isWriteDenied(launcher);
}

// An installation under the program-files folder cannot be updated without elevation; an
// older installer marked such installations with "patchw32.dll" beside the launcher.
bool needsPerUserCopy() {
    const std::wstring& programFiles = programFilesDirectory();
    const std::wstring& folder = launcherDirectory();
    return !programFiles.empty() && folder.size() >= 4 &&
           pathStartsWithNoCase(folder, programFiles) &&
           isExistingFile(joinPath(folder, L"patchw32.dll"));
}

// Files already in the per-user folder are kept: the copy there is what runs next.
void copyIntoPerUserFolder() {
    const std::wstring bin = userDataDirectory() + L"bin" + Platform::kPathSeparator;
    createDirectories(bin);
    for (const wchar_t* name :
         {L"launcher.exe", L"launcher.ini", L"favicon.ico", L"Launcher_bg.bmp"}) {
        const std::wstring source = launcherDirectory() + name;
        const std::wstring destination = bin + name;
        if (isExistingFile(source) && !pathExists(destination)) {
            copyFileTo(source, destination);
        }
    }
}

}  // namespace

RESULT_CODE placeLauncher() {
    const bool writeDenied = launcherFolderRefusesWriting();
    const std::wstring expected = joinPath(launcherDirectory(), L"launcher.exe");
    if (executablePath() != expected) {
        const RESULT_CODE released = releasePath(expected);
        if (released != SUCCESS) {
            return writeDenied ? NEED_RERUN : released;
        }
        if (!renamePath(executablePath(), expected) && !copyFileTo(executablePath(), expected)) {
            return writeDenied ? NEED_RERUN : FAIL_TO_COPY;
        }
    }
    if (needsPerUserCopy()) {
        copyIntoPerUserFolder();
        return NEED_RERUN_IN_APPDATA;
    }
    return writeDenied ? NEED_RERUN : SUCCESS;
}

}  // namespace Launcher
