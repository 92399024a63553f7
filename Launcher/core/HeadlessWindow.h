#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/PostedMessage.h"

namespace Launcher {

class MainProcess;

// PLACEHOLDER until the splash windows exist (SDL on Linux, Win32 on Windows): a message
// loop without a window. It handles the four posted messages the way the window does
// (result -> result handling, close -> stop), so a run goes through its whole life cycle,
// but it shows nothing. The window classes replace it.
class HeadlessWindow {
public:
    // Any thread; never waits.
    void post(PostedMessage message, std::uint32_t wparam);

    // User-interface thread: starts the worker and pumps until the close message has been
    // handled. Returns the exit code of a window run (2).
    int run(MainProcess& process);

private:
    struct Message {
        PostedMessage id;
        std::uint32_t wparam;
    };
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> queue_;
};

}  // namespace Launcher
