/*
 * Keeps one marker file per target in the configuration folder. Only its existence is tested, and
 * the "name version" text inside is never read back.
 */
#include "update/UnfinishedUpdate.h"

#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "util/Text.h"

namespace Launcher {

std::wstring unfinishedUpdateNotePath(UPDATE target) {
    return inConfigDirectory(Utf8ToWide(updateName(target)) + L".updating");
}

bool isUpdateUnfinished(UPDATE target) {
    return pathExists(unfinishedUpdateNotePath(target));
}

bool noteUpdateStarted(UPDATE target, const std::string& version) {
    // The note is never empty, so it can be written as a whole file.
    const std::string text = std::string(updateName(target)) + " " + version;
    Log("Update(%s) note the change of its folder", updateName(target));
    return writeFileBytes(text.data(), text.size(), unfinishedUpdateNotePath(target));
}

bool noteUpdateFinished(UPDATE target) {
    const std::wstring note = unfinishedUpdateNotePath(target);
    // A missing note counts as removed, so a repeated call, or one made without a start, succeeds.
    if (!pathExists(note)) {
        return true;
    }
    Log("Update(%s) remove the note of the change of its folder", updateName(target));
    return removeFile(note);
}

}  // namespace Launcher
