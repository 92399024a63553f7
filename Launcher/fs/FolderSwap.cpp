#include "fs/FolderSwap.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "util/Text.h"

namespace Launcher {

namespace fsys = std::filesystem;

namespace {

// On Windows a folder cannot be renamed while any file below it is open, and scanners and
// indexers open new files for a moment: a refused rename is tried again for about two seconds
// before it counts as failed.
constexpr int kRenameAttempts = 10;
constexpr std::chrono::milliseconds kRenamePause(200);

// Renames done so far, undone in reverse order when a later step fails.
using Journal = std::vector<std::pair<fsys::path, fsys::path>>;

std::string text(const fsys::path& path) {
    return WideToUtf8(widePath(path));
}

fsys::path folderPath(const std::wstring& folder) {
    return nativePath(withoutTrailingSeparators(folder));
}

// Whether anything is at the path; a link counts itself, whatever it points at.
bool present(const fsys::path& path) {
    std::error_code error;
    return fsys::symlink_status(path, error).type() != fsys::file_type::not_found && !error;
}

bool isRealFolder(const fsys::path& path) {
    std::error_code error;
    return fsys::symlink_status(path, error).type() == fsys::file_type::directory;
}

bool isRegularFile(const fsys::path& path) {
    std::error_code error;
    return fsys::symlink_status(path, error).type() == fsys::file_type::regular;
}

bool renameOnce(const fsys::path& source, const fsys::path& destination) {
    std::error_code error;
    fsys::rename(source, destination, error);
    return !error;
}

bool renameRetrying(const fsys::path& source, const fsys::path& destination) {
    std::error_code error;
    for (int attempt = 1;; ++attempt) {
        error.clear();
        fsys::rename(source, destination, error);
        if (!error) {
            return true;
        }
        if (attempt == kRenameAttempts) {
            break;
        }
        std::this_thread::sleep_for(kRenamePause);
    }
    reportFsError("rename", fsys::filesystem_error("rename", source, destination, error));
    return false;
}

bool removeEverything(const fsys::path& path) {
    return !present(path) || removeTree(widePath(path));
}

// Moves `source` to `destination`; where both are folders, moves what the destination lacks
// into it (its own entries win, as the newer content).
bool mergeMove(const fsys::path& source, const fsys::path& destination, Journal& journal) {
    if (!present(destination)) {
        if (!renameRetrying(source, destination)) {
            return false;
        }
        journal.emplace_back(source, destination);
        return true;
    }
    if (!isRealFolder(source) || !isRealFolder(destination)) {
        return true;
    }
    std::vector<fsys::path> children;
    std::error_code error;
    for (fsys::directory_iterator it(source, error), end; !error && it != end;
         it.increment(error)) {
        children.push_back(it->path());
    }
    if (error) {
        reportFsError("directory_iterator",
                      fsys::filesystem_error("directory_iterator", source, error));
        return false;
    }
    for (const fsys::path& child : children) {
        if (!mergeMove(child, destination / child.filename(), journal)) {
            return false;
        }
    }
    return true;
}

void undo(const Journal& journal) {
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        if (!renameRetrying(it->second, it->first)) {
            Log("swap : cannot move back %s", text(it->second).c_str());
        }
    }
}

bool moveKeptEntries(const fsys::path& from, const fsys::path& to,
                     const std::vector<std::wstring>& keptNames, const std::string& folderText,
                     Journal& journal) {
    for (const std::wstring& name : keptNames) {
        const fsys::path entry = from / nativePath(name);
        if (!present(entry)) {
            continue;
        }
        Log("swap %s : keep %s", folderText.c_str(), WideToUtf8(name).c_str());
        if (!mergeMove(entry, to / nativePath(name), journal)) {
            return false;
        }
    }
    return true;
}

// One entry replaced by `installStagedFiles`: what was at `destination` is at `backup` (none
// when nothing was there); `createdFolder` for a folder made for new entries.
struct Replaced {
    fsys::path destination;
    fsys::path backup;
    bool createdFolder = false;
};

void putBack(const std::vector<Replaced>& replaced) {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        std::error_code error;
        if (it->createdFolder) {
            fsys::remove(it->destination, error);
            continue;
        }
        if (it->backup.empty()) {
            fsys::remove_all(it->destination, error);
            continue;
        }
        if (!present(it->backup)) {
            continue;
        }
        if (isRealFolder(it->destination) || isRealFolder(it->backup)) {
            fsys::remove_all(it->destination, error);
        }
        if (!renameRetrying(it->backup, it->destination)) {
            Log("install : cannot put back %s", text(it->destination).c_str());
        }
    }
}

// Keeps a copy of the file at `destination` as `backup` while leaving it in place, so the
// replacement can be a single atomic rename: a second name for the same file where the
// volume allows it, else a copy.
bool keepCopy(const fsys::path& destination, const fsys::path& backup) {
    std::error_code error;
    fsys::create_hard_link(destination, backup, error);
    return !error || copyFileTo(widePath(destination), widePath(backup));
}

bool installEntry(const fsys::path& staged, const fsys::path& destination, const fsys::path& backup,
                  std::vector<Replaced>& replaced) {
    std::error_code error;
    if (isRealFolder(staged)) {
        if (isRealFolder(destination)) {
            return true;
        }
        if (present(destination)) {
            fsys::create_directories(backup.parent_path(), error);
            if (!renameRetrying(destination, backup)) {
                return false;
            }
            replaced.push_back({destination, backup, false});
        }
        if (!createDirectory(widePath(destination))) {
            return false;
        }
        replaced.push_back({destination, {}, true});
        return true;
    }
    if (!present(destination)) {
        if (!renameRetrying(staged, destination)) {
            return false;
        }
        replaced.push_back({destination, {}, false});
        return true;
    }
    fsys::create_directories(backup.parent_path(), error);
    if (isRegularFile(destination) && keepCopy(destination, backup)) {
        replaced.push_back({destination, backup, false});
        // A program in use cannot be replaced, only renamed aside first.
        return renameOnce(staged, destination) ||
               moveIntoPlace(widePath(staged), widePath(destination)) == SUCCESS;
    }
    if (!renameRetrying(destination, backup)) {
        return false;
    }
    replaced.push_back({destination, backup, false});
    return renameRetrying(staged, destination);
}

}  // namespace

std::wstring stagingFolderOf(const std::wstring& folder) {
    return asFolderPath(withoutTrailingSeparators(folder) + L".staging");
}

std::wstring retiredFolderOf(const std::wstring& folder) {
    return asFolderPath(withoutTrailingSeparators(folder) + L".old");
}

bool recoverFolderSwap(const std::wstring& folder, const std::wstring& staging,
                       const std::wstring& retired, const std::vector<std::wstring>& keptNames) {
    const fsys::path target = folderPath(folder);
    const fsys::path stagingPath = folderPath(staging);
    const fsys::path retiredPath = folderPath(retired);
    const std::string folderText = text(target);
    if (present(target)) {
        for (const fsys::path& leftover : {stagingPath, retiredPath}) {
            if (present(leftover)) {
                Log("swap %s : remove leftover %s", folderText.c_str(), text(leftover).c_str());
                removeEverything(leftover);
            }
        }
        return true;
    }
    if (present(retiredPath) && present(stagingPath)) {
        // The staging folder was complete before the old folder was retired.
        Log("swap %s : finish the interrupted swap", folderText.c_str());
        Journal journal;
        if (!moveKeptEntries(retiredPath, stagingPath, keptNames, folderText, journal) ||
            !renameRetrying(stagingPath, target)) {
            return false;
        }
        removeEverything(retiredPath);
        return true;
    }
    if (present(retiredPath)) {
        Log("swap %s : restore the old folder from %s", folderText.c_str(),
            text(retiredPath).c_str());
        return renameRetrying(retiredPath, target);
    }
    if (present(stagingPath)) {
        Log("swap %s : remove leftover %s", folderText.c_str(), text(stagingPath).c_str());
        removeEverything(stagingPath);
    }
    return true;
}

RESULT_CODE swapInStagedFolder(const std::wstring& folder, const std::wstring& staging,
                               const std::wstring& retired,
                               const std::vector<std::wstring>& keptNames) {
    const fsys::path target = folderPath(folder);
    const fsys::path stagingPath = folderPath(staging);
    const fsys::path retiredPath = folderPath(retired);
    const std::string folderText = text(target);
    if (!removeEverything(retiredPath)) {
        return FAIL_TO_RENAME_FILE;
    }
    Journal journal;
    Log("swap %s : retire the old folder to %s", folderText.c_str(), text(retiredPath).c_str());
    if (!renameRetrying(target, retiredPath)) {
        Log("swap %s : failed, the old folder stays", folderText.c_str());
        return FAIL_TO_RENAME_FILE;
    }
    journal.emplace_back(target, retiredPath);
    if (moveKeptEntries(retiredPath, stagingPath, keptNames, folderText, journal)) {
        Log("swap %s : put the new folder in place from %s", folderText.c_str(),
            text(stagingPath).c_str());
        if (renameRetrying(stagingPath, target)) {
            return SUCCESS;
        }
    }
    Log("swap %s : failed, the old folder stays", folderText.c_str());
    undo(journal);
    return FAIL_TO_RENAME_FILE;
}

void removeRetiredFolder(const std::wstring& folder, const std::wstring& retired) {
    const fsys::path retiredPath = folderPath(retired);
    if (present(retiredPath)) {
        Log("swap %s : remove the old folder %s", text(folderPath(folder)).c_str(),
            text(retiredPath).c_str());
        removeEverything(retiredPath);
    }
}

RESULT_CODE installStagedFiles(const std::wstring& staging, const std::wstring& folder,
                               const std::wstring& retired) {
    const fsys::path stagingPath = folderPath(staging);
    const fsys::path target = folderPath(folder);
    const fsys::path retiredPath = folderPath(retired);
    Log("install %s : move the staged files in from %s", text(target).c_str(),
        text(stagingPath).c_str());
    if (!removeEverything(retiredPath)) {
        return FAIL_TO_RENAME_FILE;
    }
    std::vector<fsys::path> entries;
    std::error_code error;
    for (fsys::recursive_directory_iterator it(stagingPath, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path().lexically_relative(stagingPath));
    }
    if (error) {
        reportFsError("directory_iterator",
                      fsys::filesystem_error("directory_iterator", stagingPath, error));
        return FAIL_TO_RENAME_FILE;
    }
    // A folder comes before what it holds.
    std::sort(entries.begin(), entries.end());
    std::vector<Replaced> replaced;
    for (const fsys::path& relative : entries) {
        if (!installEntry(stagingPath / relative, target / relative, retiredPath / relative,
                          replaced)) {
            Log("install %s : failed, the replaced files are put back", text(target).c_str());
            putBack(replaced);
            return FAIL_TO_RENAME_FILE;
        }
    }
    return SUCCESS;
}

}  // namespace Launcher
