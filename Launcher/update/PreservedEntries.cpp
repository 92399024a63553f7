/*
 * Spares named entries of a folder from a full clearing: preserve moves each into the backup
 * folder or, failing that, marks it kept; clearFolder empties the folder except the kept names;
 * restore moves every moved name back. movedNames and keptNames carry the state between those
 * calls, so they run in that order on one object. restoreLeftAside serves a folder that is not
 * cleared, bringing back only what an unfinished run left aside.
 */
#include "update/PreservedEntries.h"

#include <filesystem>
#include <utility>

#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// File names compared the way Windows compares them, so a kept entry is spared whatever the
// letter case of its name in the listing.
bool sameName(const std::wstring& left, const std::wstring& right) {
    // With the sizes equal, a case-insensitive prefix match is a match of the whole name.
    return left.size() == right.size() && pathStartsWithNoCase(left, right);
}

}  // namespace

PreservedEntries::PreservedEntries(std::wstring folder)
    : PreservedEntries(std::move(folder), backupDirectory()) {}

PreservedEntries::PreservedEntries(std::wstring folder, std::wstring backupFolder)
    : folder(std::move(folder)), backupFolder(std::move(backupFolder)) {}

void PreservedEntries::preserve(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        const std::wstring entry = joinPath(folder, name);
        const std::wstring aside = joinPath(backupFolder, name);
        // An entry absent from both the folder and the backup folder is skipped: it is neither
        // moved nor kept.
        if (!pathExists(entry)) {
            // A run that ended between moving aside and moving back left it there; without
            // bringing it back it would go with the download folder.
            if (!backupFolder.empty() && pathExists(aside)) {
                Log("restore entry left aside by an unfinished update : %s",
                    WideToUtf8(aside).c_str());
                movedNames.insert(name);
            }
            continue;
        }
        // An empty backup folder, a failure to create it or a failed move each leave the entry in
        // place, and keptNames then tells clearFolder to skip it.
        if (!backupFolder.empty() && createDirectories(backupFolder) && movePath(entry, aside)) {
            movedNames.insert(name);
        } else {
            Log("keep entry in place : %s", WideToUtf8(entry).c_str());
            keptNames.insert(name);
        }
    }
}

void PreservedEntries::clearFolder() {
    if (keptNames.empty()) {
        clearDirectory(folder);
        return;
    }
    // The listing is taken whole before anything is removed, so no removal runs under a live
    // iterator; a listing that fails removes nothing.
    std::vector<std::filesystem::path> entries;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(nativePath(folder))) {
            entries.push_back(entry.path());
        }
    } catch (const std::filesystem::filesystem_error& error) {
        reportFsError("directory_iterator", error);
        return;
    }
    for (const auto& entry : entries) {
        const std::wstring name = widePath(entry.filename());
        bool kept = false;
        for (const std::wstring& keptName : keptNames) {
            kept = kept || sameName(name, keptName);
        }
        if (!kept) {
            removePath(widePath(entry));
        }
    }
}

bool PreservedEntries::restoreLeftAside(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        const std::wstring aside = joinPath(backupFolder, name);
        if (!backupFolder.empty() && !pathExists(joinPath(folder, name)) && pathExists(aside)) {
            Log("restore entry left aside by an unfinished update : %s", WideToUtf8(aside).c_str());
            movedNames.insert(name);
        }
    }
    return restore();
}

bool PreservedEntries::restore() {
    // Names that moved back are erased; a failed one stays in movedNames, so a later call tries it
    // again and the result stays false until it succeeds.
    for (auto it = movedNames.begin(); it != movedNames.end();) {
        if (movePath(joinPath(backupFolder, *it), joinPath(folder, *it))) {
            it = movedNames.erase(it);
        } else {
            Log("Fail to restore %s", WideToUtf8(joinPath(backupFolder, *it)).c_str());
            ++it;
        }
    }
    return movedNames.empty();
}

}  // namespace Launcher
