/*
 * Keeps a process-wide list of log sinks and formats each Log call once before handing the text to
 * each sink in turn. The list lives in a function-local static whose destructor raises gSinksGone.
 * Every entry point checks that flag first, so logging during later static destruction is dropped
 * instead of touching a destroyed vector. Registering a sink also routes diagnostic text into the
 * log.
 */
#include "log/Log.h"

#include <atomic>
#include <cstdarg>
#include <map>
#include <vector>

#include "log/Timestamp.h"
#include "util/Diagnostic.h"
#include "util/Text.h"

namespace _Util {

namespace {

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        // Lets the level map find names regardless of letter case, so "INFO" and "info" both give
        // LOG_INFO.
        return CompareNoCase(a.c_str(), b.c_str()) < 0;
    }
};

// Trivially destructible, so it stays readable while the static destructors run.
std::atomic<bool> gSinksGone{false};

struct LogSinks {
    std::vector<LogSink> sinks;
    ~LogSinks() { gSinksGone.store(true); }
};

LogSinks& logSinks() {
    static LogSinks registry;
    return registry;
}

const std::map<std::string, LogLevel, NoCaseLess>& levelMap() {
    static const std::map<std::string, LogLevel, NoCaseLess> levels = {
        {"debug", LOG_DEBUG}, {"verbose", LOG_VERBOSE}, {"info", LOG_INFO},
        {"error", LOG_ERROR}, {"fatal", LOG_FATAL},
    };
    return levels;
}

void writeDiagnosticToLog(const char* text) {
    // The text goes in as an argument, not as the format, so any % in it is printed as it stands.
    Log("%s", text);
}

}  // namespace

LogLevel logLevelFromName(const char* name) {
    if (name == nullptr) {
        return LOG_NONE;
    }
    const auto& levels = levelMap();
    auto found = levels.find(name);
    return found != levels.end() ? found->second : LOG_NONE;
}

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LOG_DEBUG:
            return "debug";
        case LOG_VERBOSE:
            return "verbose";
        case LOG_INFO:
            return "info";
        case LOG_ERROR:
            return "error";
        case LOG_FATAL:
            return "fatal";
        default:
            return "";
    }
}

void registerLogSink(LogSink sink) {
    if (gSinksGone.load()) {
        return;
    }
    logSinks().sinks.push_back(std::move(sink));
    setDiagnosticWriter(&writeDiagnosticToLog);
}

bool hasLogSink() {
    return !gSinksGone.load() && !logSinks().sinks.empty();
}

}  // namespace _Util

void Log(const char* format, ...) {
    // Checking for a sink first skips the formatting when nobody would receive the message.
    if (format == nullptr || !_Util::hasLogSink()) {
        return;
    }
    const auto& sinks = _Util::logSinks().sinks;
    va_list args;
    va_start(args, format);
    const std::string text = FormatStringV(format, args);
    va_end(args);
    for (const auto& sink : sinks) {
        // Every message reaches the sinks at LOG_DEBUG, whatever it says.
        sink(_Util::LOG_DEBUG, text.c_str());
    }
}

std::string TimestampNow() {
    return _Util::formatTimestamp(std::chrono::system_clock::now());
}
