/*
 * Replaces a folder with a staged copy of its new content. The main path renames the folder aside
 * to its retired name, moves the kept entries from there into the staging folder, then renames
 * staging into place. Each rename goes into a journal that is undone in reverse on failure, and
 * removeRetiredFolder deletes the retired folder later. recoverFolderSwap settles an interrupted
 * swap according to which of the three folders exist. When the folder itself cannot be renamed,
 * installStagedFiles moves the staged entries in one by one, backing up each replaced entry and
 * putting them all back if a step fails.
 */
#include "fs/FolderSwap.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/FolderSwapPlatform.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "util/Text.h"

namespace Launcher {

namespace fsys = std::filesystem;

namespace {

// On Windows a folder cannot be renamed while any file below it is open, and scanners and
// indexers open new files for a moment: such a refusal is tried again, with growing pauses,
// for about one and a half seconds before it counts. Other refusals (another volume, a mount
// point) do not go away by waiting.
constexpr int kRenameAttempts = 6;
// Pauses double after each refused try: 50, 100, 200, 400 and 800 ms between the six attempts,
// 1550 ms in all.
constexpr std::chrono::milliseconds kFirstRenamePause(50);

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
    // An error other than not-found also counts as nothing there.
    return fsys::symlink_status(path, error).type() != fsys::file_type::not_found && !error;
}

bool isRealFolder(const fsys::path& path) {
    std::error_code error;
    // A link to a folder is not a real folder here, and an unreadable status gives false.
    return fsys::symlink_status(path, error).type() == fsys::file_type::directory;
}

bool isRegularFile(const fsys::path& path) {
    std::error_code error;
    return fsys::symlink_status(path, error).type() == fsys::file_type::regular;
}

bool isKeptName(const fsys::path& name, const std::vector<std::wstring>& keptNames) {
    const std::wstring wide = widePath(name);
    for (const std::wstring& kept : keptNames) {
        // Equal lengths turn the prefix test into a whole-name match, so a kept name never matches
        // a longer name.
        if (wide.size() == kept.size() && pathStartsWithNoCase(wide, kept)) {
            return true;
        }
    }
    return false;
}

// One rename, tried again while the refusal may be a passing lock; `error` holds the last
// refusal. Reported when it finally fails.
bool renameRetrying(const fsys::path& source, const fsys::path& destination,
                    std::error_code& error) {
    std::chrono::milliseconds pause = kFirstRenamePause;
    for (int attempt = 1;; ++attempt) {
        error.clear();
        fsys::rename(source, destination, error);
        if (!error) {
            return true;
        }
        // Retries stop at the sixth attempt or at the first refusal that isTransientRenameRefusal
        // rejects. Only the final refusal is reported; retried ones are not.
        if (attempt == kRenameAttempts || !isTransientRenameRefusal(error)) {
            break;
        }
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
    reportFsError("rename", fsys::filesystem_error("rename", source, destination, error));
    return false;
}

bool renameRetrying(const fsys::path& source, const fsys::path& destination) {
    std::error_code error;
    return renameRetrying(source, destination, error);
}

bool removeEverything(const fsys::path& path) {
    // Nothing at the path counts as removed.
    return !present(path) || removeTree(widePath(path));
}

// A rename that also crosses volumes: there, a copy (links as links) and the removal of the
// original.
bool moveAnywhere(const fsys::path& source, const fsys::path& destination) {
    std::error_code error;
    if (renameRetrying(source, destination, error)) {
        return true;
    }
    // Only a cross-volume refusal falls back to copying; any other refusal was already reported by
    // renameRetrying.
    if (!isCrossVolumeRefusal(error)) {
        return false;
    }
    error.clear();
    fsys::copy(source, destination,
               fsys::copy_options::recursive | fsys::copy_options::copy_symlinks, error);
    if (error) {
        reportFsError("copy", fsys::filesystem_error("copy", source, destination, error));
        // A partial copy is removed, so a failed move leaves only the original.
        removeEverything(destination);
        return false;
    }
    // The move's result is whether the original could be removed after the copy.
    return removeEverything(source);
}

// Moves `source` to `destination`; where both are folders, moves what the destination lacks
// into it (its own entries win, as the newer content).
bool mergeMove(const fsys::path& source, const fsys::path& destination, Journal& journal) {
    if (!present(destination)) {
        // With nothing at the destination this is a plain rename, journaled so that undo can
        // reverse it.
        if (!renameRetrying(source, destination)) {
            return false;
        }
        journal.emplace_back(source, destination);
        return true;
    }
    // Where either side is not a real folder, the destination's entry wins, the source entry stays
    // where it was, and the result is still success. For example, a kept file present in both
    // places keeps the staged copy.
    if (!isRealFolder(source) || !isRealFolder(destination)) {
        return true;
    }
    std::vector<fsys::path> children;
    std::error_code error;
    // All children are listed before any of them move, so the moves do not disturb the iteration.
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
    // Reverse order sends later moves back first, such as kept entries moved into staging, before
    // the earlier retirement of the folder they came from. A failed move back is logged and the
    // rest still run.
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

// One entry changed by `installStagedFiles`: what was at `destination` is at `backup` (none
// when nothing was there); `createdFolder` for a folder made for new entries.
struct Replaced {
    fsys::path destination;
    fsys::path backup;
    bool createdFolder = false;
};

void putBack(const std::vector<Replaced>& replaced) {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        std::error_code error;
        // A folder made during the install is removed only if it is empty, because remove does not
        // delete contents; its entries come earlier in reverse order.
        if (it->createdFolder) {
            fsys::remove(it->destination, error);
            continue;
        }
        // No backup means the entry was new, so whatever was placed there is deleted.
        if (it->backup.empty()) {
            fsys::remove_all(it->destination, error);
            continue;
        }
        if (!present(it->backup)) {
            continue;
        }
        // A rename cannot put a folder over a file or a file over a folder, so a folder on either
        // side means the destination is deleted first; two files are swapped by the rename alone.
        if (isRealFolder(it->destination) || isRealFolder(it->backup)) {
            fsys::remove_all(it->destination, error);
        }
        if (!moveAnywhere(it->backup, it->destination)) {
            Log("install : cannot put back %s", text(it->destination).c_str());
        }
    }
}

// Keeps a copy of the file at `destination` as `backup` while leaving it in place, so the
// replacement can be a single atomic rename: a second name for the same file where the
// volume allows it, else a copy.
bool keepCopy(const fsys::path& destination, const fsys::path& backup) {
    std::error_code error;
    // A hard link needs no copying; when the volume refuses it, copyFileTo makes a real copy.
    fsys::create_hard_link(destination, backup, error);
    return !error || copyFileTo(widePath(destination), widePath(backup));
}

// Puts the staged file or link at `destination`, replacing what is there in one step. From
// another volume it is copied beside its place first; a program in use is renamed aside.
bool placeFile(const fsys::path& staged, const fsys::path& destination) {
    std::error_code error;
    // On the same volume a rename replaces the destination in one step.
    fsys::rename(staged, destination, error);
    if (!error) {
        return true;
    }
    fsys::path source = staged;
    fsys::path copied;
    if (isCrossVolumeRefusal(error)) {
        // The copy gets a unique name beside the destination, so the final rename stays on one
        // volume.
        copied = nativePath(uniquePath(widePath(destination), L".tmp"));
        error.clear();
        if (!copied.empty()) {
            fsys::copy(staged, copied, fsys::copy_options::copy_symlinks, error);
        }
        if (copied.empty() || error) {
            reportFsError("copy", fsys::filesystem_error("copy", staged, destination, error));
            return false;
        }
        fsys::rename(copied, destination, error);
        if (!error) {
            return true;
        }
        source = copied;
    }
    // The rename was refused for another reason, so moveIntoPlace takes over from the staged file
    // or the copy; a copy left behind by its failure is deleted.
    const bool placed = moveIntoPlace(widePath(source), widePath(destination)) == SUCCESS;
    if (!placed && !copied.empty()) {
        removeFile(widePath(copied));
    }
    return placed;
}

bool moveAside(const fsys::path& destination, const fsys::path& backup,
               std::vector<Replaced>& replaced) {
    std::error_code error;
    // Its error is ignored; a missing backup folder shows up as the move failing.
    fsys::create_directories(backup.parent_path(), error);
    if (!moveAnywhere(destination, backup)) {
        return false;
    }
    // This is recorded only after the move, so putBack never moves back something that never left.
    replaced.push_back({destination, backup, false});
    return true;
}

bool installEntry(const fsys::path& staged, const fsys::path& destination, const fsys::path& backup,
                  std::vector<Replaced>& replaced) {
    if (isRealFolder(staged)) {
        // An existing real folder is kept and filled entry by entry, since the listing puts the
        // staged folder's contents after it.
        if (isRealFolder(destination)) {
            return true;
        }
        if (present(destination) && !moveAside(destination, backup, replaced)) {
            return false;
        }
        if (!createDirectory(widePath(destination))) {
            return false;
        }
        // Recorded as created, so a failure removes it again.
        replaced.push_back({destination, {}, true});
        return true;
    }
    if (!present(destination)) {
        if (!placeFile(staged, destination)) {
            return false;
        }
        // With no backup, undoing this entry deletes the placed file.
        replaced.push_back({destination, {}, false});
        return true;
    }
    std::error_code error;
    fsys::create_directories(backup.parent_path(), error);
    // A regular file keeps its place while a copy is made, and it is recorded before placement so
    // a failed placement still gets the backup moved back. Links, folders and files whose copy
    // failed are moved aside instead.
    if (isRegularFile(destination) && keepCopy(destination, backup)) {
        replaced.push_back({destination, backup, false});
        return placeFile(staged, destination);
    }
    return moveAside(destination, backup, replaced) && placeFile(staged, destination);
}

// The entries below `root` as paths relative to it, a folder before what it holds; links are
// not followed. False when the folder cannot be listed.
bool listTree(const fsys::path& root, std::vector<fsys::path>& entries) {
    std::error_code error;
    for (fsys::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path().lexically_relative(root));
    }
    if (error) {
        reportFsError("directory_iterator",
                      fsys::filesystem_error("directory_iterator", root, error));
        return false;
    }
    // Element-wise path order keeps a folder before everything below it, for example bin before
    // bin/tool.
    std::sort(entries.begin(), entries.end());
    return true;
}

// The entries of `folder` that the release does not hold, outside the kept names; a folder
// counts whole.
bool listOtherEntries(const fsys::path& folder, const std::set<fsys::path>& released,
                      const std::vector<std::wstring>& keptNames, std::vector<fsys::path>& others) {
    std::error_code error;
    for (fsys::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const fsys::path relative = it->path().lexically_relative(folder);
        // Neither a kept top-level name nor an entry the release lacks is descended into, and only
        // the latter is listed, so kept entries are never retired. For example, with the release
        // holding bin and bin/a, a stray bin/b is listed while bin is walked.
        if (isKeptName(*relative.begin(), keptNames) || released.count(relative) == 0) {
            if (!isKeptName(*relative.begin(), keptNames)) {
                others.push_back(relative);
            }
            it.disable_recursion_pending();
        }
    }
    if (error) {
        reportFsError("directory_iterator",
                      fsys::filesystem_error("directory_iterator", folder, error));
        return false;
    }
    return true;
}

}  // namespace

std::wstring stagingFolderOf(const std::wstring& folder) {
    // For example, a folder App, with or without trailing separators, gives App.staging in
    // asFolderPath's form.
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
    // The folder is there, so either no swap was under way or it finished; any staging or retired
    // leftovers are deleted.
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
        // Only the retired folder exists: the staged content never reached the target, so the old
        // folder goes back.
        return renameRetrying(retiredPath, target);
    }
    if (present(stagingPath)) {
        Log("swap %s : remove leftover %s", folderText.c_str(), text(stagingPath).c_str());
        // Only staging is left and there is no target at all: staging is deleted and true is
        // returned with nothing at the folder's path.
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
    // A retired folder from an earlier run is cleared first, so the retirement rename has a free
    // name.
    if (!removeEverything(retiredPath)) {
        return FAIL_TO_RENAME_FILE;
    }
    Journal journal;
    Log("swap %s : retire the old folder to %s", folderText.c_str(), text(retiredPath).c_str());
    if (!renameRetrying(target, retiredPath)) {
        Log("swap %s : failed, the old folder stays", folderText.c_str());
        return FAIL_TO_RENAME_FILE;
    }
    // Journaled first, so undo moves the kept entries back before it restores the old folder.
    journal.emplace_back(target, retiredPath);
    if (moveKeptEntries(retiredPath, stagingPath, keptNames, folderText, journal)) {
        Log("swap %s : put the new folder in place from %s", folderText.c_str(),
            text(stagingPath).c_str());
        if (renameRetrying(stagingPath, target)) {
            return SUCCESS;
        }
    }
    Log("swap %s : failed, the old folder stays", folderText.c_str());
    // Reached when a kept entry cannot move or staging cannot take the folder's name.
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

RESULT_CODE replaceFolderContent(const std::wstring& folder, const std::wstring& staging,
                                 const std::wstring& retired,
                                 const std::vector<std::wstring>& keptNames) {
    if (swapInStagedFolder(folder, staging, retired, keptNames) == SUCCESS) {
        return SUCCESS;
    }
    const fsys::path target = folderPath(folder);
    // The fallback only runs when a real folder is still at the target, that is, after the swap
    // was undone or never began.
    if (!isRealFolder(target)) {
        return FAIL_TO_RENAME_FILE;
    }
    Log("swap %s : the folder cannot be renamed, its files are replaced in place",
        text(target).c_str());
    // retire also moves the entries the release lacks into the retired folder, so the result
    // matches the staged content apart from the kept names.
    return installStagedFiles(staging, folder, retired, OtherEntries::retire, keptNames);
}

RESULT_CODE installStagedFiles(const std::wstring& staging, const std::wstring& folder,
                               const std::wstring& retired, OtherEntries others,
                               const std::vector<std::wstring>& keptNames) {
    const fsys::path stagingPath = folderPath(staging);
    const fsys::path target = folderPath(folder);
    const fsys::path retiredPath = folderPath(retired);
    Log("install %s : move the staged files in from %s", text(target).c_str(),
        text(stagingPath).c_str());
    // The retired folder is emptied first because it receives the backups, under the same relative
    // paths.
    if (!removeEverything(retiredPath)) {
        return FAIL_TO_RENAME_FILE;
    }
    std::vector<fsys::path> entries;
    if (!listTree(stagingPath, entries)) {
        return FAIL_TO_RENAME_FILE;
    }
    std::vector<Replaced> replaced;
    // Every failure after this point reverses all recorded changes, newest first.
    auto fail = [&] {
        Log("install %s : failed, the replaced files are put back", text(target).c_str());
        putBack(replaced);
        return FAIL_TO_RENAME_FILE;
    };
    for (const fsys::path& relative : entries) {
        if (!installEntry(stagingPath / relative, target / relative, retiredPath / relative,
                          replaced)) {
            return fail();
        }
    }
    if (others == OtherEntries::keep) {
        return SUCCESS;
    }
    const std::set<fsys::path> released(entries.begin(), entries.end());
    std::vector<fsys::path> stale;
    if (!listOtherEntries(target, released, keptNames, stale)) {
        return fail();
    }
    for (const fsys::path& relative : stale) {
        Log("install %s : retire %s", text(target).c_str(), text(relative).c_str());
        // Stale entries go through moveAside, so a later failure puts them back too.
        if (!moveAside(target / relative, retiredPath / relative, replaced)) {
            return fail();
        }
    }
    return SUCCESS;
}

}  // namespace Launcher
