/*
 * Builds the update code's file operations from the raw filesystem helpers. releasePath and
 * moveIntoPlace work together: the destination is deleted, or renamed aside to a name from
 * uniquePath when it cannot be deleted, before the source is renamed onto it. The boolean wrappers
 * catch std::filesystem errors, report them through reportFsError under the operation's name, and
 * return false.
 */
#include "fs/FileOperations.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "fs/SystemFolders.h"
#include "log/Log.h"
#include "util/AsciiText.h"
#include "util/FileReplace.h"
#include "util/Text.h"

namespace fsys = std::filesystem;

namespace Launcher {

std::wstring uniquePath(const std::wstring& path, const std::wstring& suffix) {
    if (tooShortToTouch(path)) {
        return {};
    }
    const std::wstring base = path + (suffix.empty() ? std::wstring(L".tmp") : suffix);
    // For "a.txt" with ".delete", tries "a.txt.delete00" through "a.txt.delete99". Folders are
    // skipped; a file there is deleted first and the name is taken only when nothing remains.
    for (int n = 0; n < 100; ++n) {
        const std::wstring candidate = base + FormatWString(L"%02d", n);
        if (isDirectory(candidate)) {
            continue;
        }
        removeFile(candidate);
        if (!pathExists(candidate)) {
            return candidate;
        }
    }
    return {};
}

RESULT_CODE releasePath(const std::wstring& path) {
    if (tooShortToTouch(path)) {
        return FAIL_TO_DELTE_INVALID_PATH;
    }
    // A path with nothing at it counts as released.
    if (!pathExists(path) || removeFile(path)) {
        return SUCCESS;
    }
    const std::wstring aside = uniquePath(path, L".delete");
    if (aside.empty()) {
        return FAIL_TO_DEL_RESERVE;
    }
    // Renaming aside frees `path` even when the file there cannot be deleted.
    return renamePath(path, aside) ? SUCCESS : FAIL_TO_DEL_RENAME;
}

RESULT_CODE moveIntoPlace(const std::wstring& source, const std::wstring& destination) {
    if (!pathExists(source)) {
        return FAIL_TO_RENAME_NOT_EXIST_SRC_FILE;
    }
    if (tooShortToTouch(destination)) {
        return FAIL_TO_RENAME_INVALID_DST_PATH;
    }
    // releasePath's failure codes are passed on unchanged, and the source stays where it is.
    const RESULT_CODE released = releasePath(destination);
    if (released != SUCCESS) {
        return released;
    }
    if (renamePath(source, destination)) {
        return SUCCESS;
    }
    // Only the final rename raises this event; earlier failures return their own codes.
    raiseFileEvent("FAIL_TO_RENAME_DST",
                   {{"src", WideToUtf8(source)}, {"dst", WideToUtf8(destination)}});
    return FAIL_TO_RENAME_DST;
}

RESULT_CODE ensureFreeSpace(const std::wstring& folder, std::uint64_t bytes) {
    if (folder.empty()) {
        return INVALID_PARAM_DEST;
    }
    createDirectories(folder);
    if (pathExists(folder)) {
        const std::uint64_t available = SystemFolders::freeBytes(folder);
        // Strictly more than `bytes` must be free, so exactly `bytes` free fails.
        if (available > bytes) {
            return SUCCESS;
        }
        Log("Not Enough space %llu < %llu : %s", static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(bytes), WideToUtf8(folder).c_str());
        return NOT_ENOUGH_DISK_FREE_SPACE;
    }
    // When the folder could not be created, the code depends on whether it lies under the launcher
    // folder, compared case-insensitively after trailing separators and blanks are trimmed.
    const std::wstring launcherRoot(trimRight(launcherDirectory(), L"/\\ "));
    return pathStartsWithNoCase(folder, launcherRoot) ? FAIL_TO_CREATE_DIRECTORY
                                                      : FAIL_TO_INIT_STORAGE;
}

bool renamePath(const std::wstring& source, const std::wstring& destination) {
    try {
        fsys::rename(nativePath(source), nativePath(destination));
        return true;
    } catch (const fsys::filesystem_error& error) {
        reportFsError("rename", error);
        return false;
    }
}

bool copyFileTo(const std::wstring& source, const std::wstring& destination) {
    try {
        copyFileOrThrow(nativePath(source), nativePath(destination));
        return true;
    } catch (const fsys::filesystem_error& error) {
        reportFsError("copyFile", error);
        return false;
    }
}

bool movePath(const std::wstring& source, const std::wstring& destination) {
    if (!pathExists(source)) {
        return false;
    }
    // The destination is removed first; when that fails, nothing moves.
    if (pathExists(destination) && !removePath(destination)) {
        return false;
    }
    // The parents' creation result is not checked; a missing parent shows up as a failed rename.
    createDirectories(parentPath(destination));
    return renamePath(source, destination);
}

bool removePath(const std::wstring& path) {
    if (!pathExists(path)) {
        return true;
    }
    return isDirectory(path) ? removeTree(path) : removeFile(path);
}

bool clearDirectory(const std::wstring& folder) {
    if (tooShortToTouch(folder) || !isDirectory(folder)) {
        return false;
    }
    try {
        // Entries are collected before any is removed, so removal does not run while the directory
        // is being iterated. A remove_all error is caught too, and is reported as
        // "directory_iterator".
        std::vector<fsys::path> entries;
        for (const auto& entry : fsys::directory_iterator(nativePath(folder))) {
            entries.push_back(entry.path());
        }
        for (const auto& entry : entries) {
            fsys::remove_all(entry);
        }
        return true;
    } catch (const fsys::filesystem_error& error) {
        reportFsError("directory_iterator", error);
        return false;
    }
}

bool writeFileBytes(const void* data, std::size_t length, const std::wstring& path) {
    // A zero length with non-null data writes an empty file.
    if (data == nullptr || tooShortToTouch(path)) {
        return false;
    }
    createDirectories(parentPath(path));
    const fsys::path target = nativePath(path);
    const std::error_code error =
        replaceFileDurably(target, std::string_view(static_cast<const char*>(data), length));
    if (error) {
        // The error code is wrapped in a filesystem_error so that it is reported like the other
        // failures.
        reportFsError("replace_file", fsys::filesystem_error("replace_file", target, error));
        return false;
    }
    return true;
}

}  // namespace Launcher
