#pragma once

#include <functional>

#include <rapidjson/document.h>

#include "util/ResultCode.h"

namespace Launcher {

// The "verifyAppGame" mode: loads the configuration through `awake`, fetches the game's
// manifest and its signed file list, reads and hashes every listed file of the installed
// game, writes one compact JSON line (no newline) to standard output and returns the overall
// result. Changes nothing on disk, signing times included. Main thread; the hashing runs on a
// pool of its own that has ended before this returns.
RESULT_CODE runGameVerification(const std::function<RESULT_CODE()>& awake);

// Fills `report` (made an object) with the game's verification, members in this order:
// "result", "current_version", "remote_version", "need_update", "files_checked", "damaged"
// and "missing" (arrays of listed paths). The result: the manifest's or the file list's load
// failure; NOT_COMPLETE with "need_update" true when the installed version is not the
// manifest's (nothing is read: an update is what brings that installation to the list);
// INVALID_FILE when a listed file is damaged or missing; SUCCESS when every one is intact.
RESULT_CODE verifyGame(rapidjson::Value& report, rapidjson::Document::AllocatorType& alloc);

}  // namespace Launcher
