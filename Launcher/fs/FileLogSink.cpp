/*
 * Writes log messages to a file chosen once per process. configuredLevel and logDirectory cache
 * the environment's choices in function-local statics on first use. fileLogSink opens the file in
 * append mode for each message and writes one line, and registerFileLogSink hooks it into the log
 * once.
 */
#include "fs/FileLogSink.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr const wchar_t* kLogFileName = L"Output.launcher.log";

_Util::LogLevel configuredLevel() {
    // Read once, so later changes to the variable are not seen.
    static const _Util::LogLevel level = _Util::logLevelFromName(std::getenv("PLX_LOG_LEVEL"));
    return level;
}

bool launcherFolderRefusesWriting() {
    RunHost* host = RunHost::current();
    return host != nullptr && host->isWriteDenied(launcher);
}

std::wstring resolveLogDirectory() {
    std::wstring folder = GetEnvVar(L"PLX_LOG_PATH");
    if (!folder.empty()) {
        return folder;
    }
    // Without PLX_LOG_PATH, the desktop is used when the launcher folder refuses writing, else the
    // storage folder.
    return launcherFolderRefusesWriting() ? desktopDirectory() : storageDirectory();
}

const std::wstring& logDirectory() {
    static const std::wstring folder = resolveLogDirectory();
    return folder;
}

}  // namespace

void fileLogSink(_Util::LogLevel level, const char* text) {
    // A null or empty message is dropped, and nothing is written at all when the configured level
    // is LOG_NONE.
    if (configuredLevel() == _Util::LOG_NONE || text == nullptr || *text == '\0') {
        return;
    }
    // Creating the folder reports its own errors through the log; without this guard a
    // folder that cannot be created would recurse here until the stack runs out.
    static thread_local bool writing = false;
    if (writing) {
        return;
    }
    writing = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{writing};
    const std::wstring& folder = logDirectory();
    if (folder.empty()) {
        return;
    }
    createDirectories(folder);
    // The file is reopened in append mode for each message.
    _Util::FilePtr file(asFolderPath(folder) + kLogFileName, "a");
    if (!file) {
        return;
    }
    const std::string line =
        TimestampNow() + " [" + _Util::logLevelName(level) + "] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), file.get());
}

std::wstring logFilePath() {
    if (configuredLevel() == _Util::LOG_NONE || logDirectory().empty()) {
        return L"";
    }
    return asFolderPath(logDirectory()) + kLogFileName;
}

void registerFileLogSink() {
    static std::atomic<bool> registered{false};
    // exchange tests and sets in one step, so two threads calling at once still register the sink
    // only once.
    if (!registered.exchange(true)) {
        _Util::registerLogSink(&fileLogSink);
    }
}

}  // namespace Launcher
