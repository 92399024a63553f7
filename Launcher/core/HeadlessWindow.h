#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "core/PostedMessage.h"

namespace Launcher {

class MainProcess;

// PLACEHOLDER until the Win32 splash window exists: a message loop without a window. It
// handles the four posted messages the way the window does (result -> result handling,
// close -> stop), so a run goes through its whole life cycle, but it shows nothing.
class HeadlessWindow {
public:
    explicit HeadlessWindow(MainProcess& process) : process(process) {}

    // Any thread; never waits.
    void post(PostedMessage message, std::uint32_t wparam);

    // User-interface thread: starts the worker and pumps until the close message has been
    // handled. Returns the exit code of a window run (2).
    int run();

    // Nothing to animate without a window.
    void setBusyAnimation(bool) {}

    // The text goes to standard error as "caption: text".
    void showMessage(const std::wstring& caption, const std::wstring& text);

private:
    struct Message {
        PostedMessage id;
        std::uint32_t wparam;
    };
    MainProcess& process;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> queue_;
};

}  // namespace Launcher
