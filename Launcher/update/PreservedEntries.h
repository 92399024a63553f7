#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace Launcher {

// Entries of a target folder that survive the cleaning before a full archive is extracted
// into it: they are moved aside into the backup folder, the folder is cleared, and they are
// moved back. Lives for one cleaning.
//
// An entry that cannot be moved aside (the backup folder may sit on another volume) stays
// where it is and the clearing leaves it alone. An entry found in the backup folder but no
// longer in the target folder was moved aside by a cleaning that never finished; it counts as
// moved and comes back with the others.
class PreservedEntries {
public:
    // The backup folder is `backupDirectory`.
    explicit PreservedEntries(std::wstring folder);
    PreservedEntries(std::wstring folder, std::wstring backupFolder);

    // Moves each named entry of the folder into the backup folder.
    void preserve(const std::vector<std::wstring>& names);
    // Removes everything in the folder except the entries that could not be moved aside.
    void clearFolder();
    // Moves the moved entries back; false when one of them is still in the backup folder.
    bool restore();
    // Moves back the named entries that a cleaning which never finished left in the backup
    // folder (the folder lacks them); false when one of them is still there.
    bool restoreLeftAside(const std::vector<std::wstring>& names);

    const std::wstring folder;
    const std::wstring backupFolder;
    std::unordered_set<std::wstring> movedNames;
    // Entries that could not be moved aside and stay in the folder.
    std::unordered_set<std::wstring> keptNames;
};

}  // namespace Launcher
