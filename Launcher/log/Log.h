#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace _Util {

// Levels named in log lines and accepted in PLX_LOG_LEVEL; 0 means no level.
enum LogLevel : std::int32_t {
    LOG_NONE = 0,
    LOG_DEBUG = 1,
    LOG_VERBOSE = 2,
    LOG_INFO = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// The level whose name equals `name` ignoring letter case; LOG_NONE for null or any other
// text.
LogLevel logLevelFromName(const char* name);
// "debug" .. "fatal", or "" outside 1-5.
const char* logLevelName(LogLevel level);

// Receives every logged message with its level.
using LogSink = std::function<void(LogLevel level, const char* text)>;

// Appends a sink; sinks are called in registration order and never removed. Register on
// the main thread before other threads log (the list is then read without a lock).
void registerLogSink(LogSink sink);

// True while a logged message would reach a sink: callers skip building a costly message
// that nobody would receive. Any thread.
bool hasLogSink();

}  // namespace _Util

// Formats the message once (no length limit) and hands it to every registered sink at level
// "debug". Does nothing before the first sink is registered, with a null format, or during
// static destruction once the sink list has gone. Any thread.
void Log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The current UTC time as YYYY-MM-DDTHH:MM:SS.mmm.
std::string TimestampNow();
