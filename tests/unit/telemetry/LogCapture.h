#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"

namespace TelemetryTest {

// Collects what the code under test logs while an instance lives. The one sink of this test
// program is registered during static initialisation, before any test starts a thread.
class LogCapture {
public:
    LogCapture() { setActive(true); }
    ~LogCapture() { setActive(false); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().lines;
    }

    bool contains(const std::string& fragment) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        });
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

    static inline const bool registered_ = [] {
        state();
        _Util::registerLogSink(&LogCapture::receive);
        return true;
    }();
};

}  // namespace TelemetryTest
