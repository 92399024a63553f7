#pragma once

#include <rapidjson/document.h>

namespace Launcher {

// The one line of JSON a command-line mode (checkUpdateAppGame, verifyAppGame,
// repairAppGame) answers with: compact, logged as "json <text>", then written to standard
// output without a newline and flushed, so a caller reading the pipe has it at once.
void printModeReport(const rapidjson::Value& report);

}  // namespace Launcher
