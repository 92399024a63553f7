#pragma once

#include <functional>

#include <rapidjson/document.h>

#include "util/ResultCode.h"

namespace Launcher {

// The "checkUpdateAppGame" mode: loads the configuration through `awake`, checks the game's
// manifest, writes one compact JSON line (no newline) to standard output and returns the
// overall result.
RESULT_CODE runGameUpdateCheck(const std::function<RESULT_CODE()>& awake);

// Fills `report` (made an object) with the game's check; returns the manifest load result.
RESULT_CODE checkGameUpdate(rapidjson::Value& report, rapidjson::Document::AllocatorType& alloc);

}  // namespace Launcher
