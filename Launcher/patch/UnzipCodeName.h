#pragma once

// The names of minizip's result codes, as the telemetry events and log lines give them.
namespace Launcher {

// "UNZ_OK", "UNZ_ERRNO", "UNZ_END_OF_LIST_OF_FILE", "UNZ_PARAMERROR", "UNZ_BADZIPFILE",
// "UNZ_INTERNALERROR", "UNZ_CRCERROR" for the minizip codes; any other code as "[%d]" in one
// process-wide buffer that the next such call overwrites (update worker thread only).
const char* unzCodeName(int code);

}  // namespace Launcher
