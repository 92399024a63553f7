#pragma once

#include <string>

#include "log/Log.h"

namespace Launcher {

// Appends "<time stamp> [<level>] <text>" lines to "Output.launcher.log", but only when
// PLX_LOG_LEVEL names a log level (any case). The folder is PLX_LOG_PATH when set, else the
// desktop when the launcher folder refuses writing, else the storage folder. The level and
// the folder are read once, on the first message.
void fileLogSink(_Util::LogLevel level, const char* text);

// The file fileLogSink writes to; "" when PLX_LOG_LEVEL asks for no log file.
std::wstring logFilePath();

// Registers fileLogSink with the log, at most once per process (later calls do nothing).
// Called by the run's awake step on the main thread.
void registerFileLogSink();

}  // namespace Launcher
