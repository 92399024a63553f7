#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"

namespace LauncherTest {

// Collects the log lines written while an instance lives. Its sink is registered when the
// first instance is made (on the test's main thread, before the code under test starts
// threads), so a test program that never makes one keeps the log without sinks.
class CapturedLog {
public:
    CapturedLog() {
        static const bool registered = [] {
            state();  // outlives the sink list, which is made next
            _Util::registerLogSink(&CapturedLog::receive);
            return true;
        }();
        (void)registered;
        setActive(true);
    }
    ~CapturedLog() { setActive(false); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().lines;
    }

    bool contains(const std::string& fragment) const { return count(fragment) > 0; }

    std::size_t count(const std::string& fragment) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(),
            [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
    }

private:
    struct State {
        std::mutex mutex;
        bool active = false;
        std::vector<std::string> lines;
    };

    static State& state() {
        static State instance;
        return instance;
    }

    static void setActive(bool active) {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().active = active;
        state().lines.clear();
    }

    static void receive(_Util::LogLevel, const char* text) {
        std::lock_guard<std::mutex> guard(state().mutex);
        if (state().active) {
            state().lines.emplace_back(text);
        }
    }
};

}  // namespace LauncherTest
