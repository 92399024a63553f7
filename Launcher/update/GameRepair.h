#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "update/FileVerification.h"
#include "update/ReleaseFile.h"
#include "update/UpdateInfo.h"
#include "util/ResultCode.h"

// Mending an installed game whose version is the release's: the damaged and missing listed
// files are fetched as entries of the full archive (update/EntryFetch.h); when the servers
// cannot give entries, the full archive is installed as an update does. Files the list does
// not name are not touched by the entry fetch. Main or update worker thread, one at a time;
// the manifest loader of the game (update/ManifestLoader.h) must have its result.
namespace Launcher {

struct GameRepair {
    RESULT_CODE result = SUCCESS;
    // The listed paths fetched as entries and put in place, in archive order.
    std::vector<std::string> repaired;
    // Bytes received for entries (the full archive's download not counted).
    std::uint64_t bytesFetched = 0;
    // The entries could not be fetched and the full archive was installed instead.
    bool reinstalled = false;
    // What reading the asked files again found.
    FileVerification after;
};

// Repairs `broken`, listed files of the installed game at the version of `manifest`. SUCCESS
// only when every one of them reads intact afterwards; the stamps of the game's files
// (update/InstalledFileStamps.h) are then renewed.
GameRepair repairGameFiles(const CUpdateINFO& manifest, const std::vector<ReleaseFile>& broken);

// The "repairAppGame" mode: `awake`, the game's manifest and signed file list as
// "verifyAppGame" loads them, every listed file read, the damaged and missing ones repaired.
// Writes one compact JSON line (no newline) to standard output, members of "app_game" in this
// order: "result", "current_version", "remote_version", "need_update", "files_checked",
// "repaired" (paths), "bytes_fetched", "full_archive" (the full archive was installed),
// "damaged" and "missing" (what is left). NOT_COMPLETE with "need_update" true when the
// installed version is not the manifest's (an update is the fix; nothing is read).
// RESOURCE_ALREADY_EXISTS when another launcher holds the instance lock (`locked` false):
// nothing is done. Main thread.
RESULT_CODE runGameRepair(const std::function<RESULT_CODE()>& awake, bool locked);

// At a normal start, after the game's update step: when the stamps show suspect files of the
// game, the installed version is the manifest's and the release has a list, the suspect
// listed files are read and the damaged or missing ones repaired; the stamps are renewed when
// the game is found whole. Nothing is read or fetched when no file is suspect. A repair that
// fails is logged and left for the next start: the game starts as it is. Always SUCCESS but
// for a cancel (USERCANCELED). Update worker thread.
RESULT_CODE repairSuspectGameFiles();

}  // namespace Launcher
