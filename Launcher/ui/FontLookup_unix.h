#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Launcher {

// The font file fontconfig picks for `family` (its metric-compatible stand-in when the
// family itself is not installed, e.g. Liberation Sans for Arial); "" when there is none.
// Safe on any thread: each call works on a fontconfig configuration of its own.
std::string findFontFile(const char* family);

// A font file looked up on a thread of its own. fontconfig parses its whole configuration
// before it answers, tens of milliseconds of processor time, which the window's thread
// spends on its events instead.
class FontLookup {
public:
    // Returns the file to use, "" for none.
    using Finder = std::function<std::string()>;

    FontLookup() = default;
    // Waits for a lookup still under way.
    ~FontLookup();
    FontLookup(const FontLookup&) = delete;
    FontLookup& operator=(const FontLookup&) = delete;

    // Runs `find` on a new thread, once per object (later calls do nothing); `whenDone` runs
    // on that thread right after the answer is stored. A thread that cannot be started
    // raises the thread library's system error.
    void start(Finder find, std::function<void()> whenDone);
    // The answer once the lookup has ended; none while it runs or before it started.
    std::optional<std::string> answer() const;
    // Waits for the lookup thread, if there is one.
    void join();

private:
    mutable std::mutex lock_;
    std::optional<std::string> answer_;
    std::thread thread_;
};

// Where the window's font comes from.
struct FontSource {
    // Lookup thread: the font file to use, "" for none.
    FontLookup::Finder find;
    // User-interface thread: the file `find` gave does not open as a font.
    std::function<void()> refused;
};

}  // namespace Launcher
