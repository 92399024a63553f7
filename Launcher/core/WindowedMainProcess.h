#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "core/CommandLine.h"
#include "core/MainProcess.h"
#include "core/PostedMessage.h"

namespace Launcher {

// The window side of a run object, shared by the platform run objects: the posted messages
// go to the platform's splash window, and the command line is split once.
//
// `Window` is constructed from the run object and offers `run()` (user-interface thread;
// returns the exit code), `post(PostedMessage, std::uint32_t)` (any thread, never waits),
// `setBusyAnimation(bool)` (any thread) and `showMessage(caption, text)` (user-interface
// thread).
template <class Window>
class WindowedMainProcess : public MainProcess {
public:
    // `commandLine` is split in place and must outlive the object.
    explicit WindowedMainProcess(wchar_t* commandLine) : commandLine(commandLine) {}

    // User-interface thread: the window's life; returns the exit code. The run is stopped
    // afterwards in every case, also when no window could be made: the threads started at
    // start-up (telemetry sender, device report) are joined before the process ends.
    int run() {
        const int exitCode = window.run();
        stop();
        return exitCode;
    }

    void postResult(RESULT_CODE result) override {
        window.post(kMsgResult, static_cast<std::uint32_t>(result));
    }
    void postProgress(float fraction) override {
        window.post(kMsgProgress, std::bit_cast<std::uint32_t>(fraction));
    }
    void postClose() override { window.post(kMsgClose, 0); }
    void postReloadBackground() override { window.post(kMsgReloadBackground, 0); }
    void setBusyAnimation(bool on) override { window.setBusyAnimation(on); }
    void showMessage(const std::wstring& caption, const std::wstring& text) override {
        window.showMessage(caption, text);
    }
    const std::vector<std::wstring>& getArguments() override {
        if (!argumentsSplit) {
            arguments = splitCommandLine(commandLine);
            argumentsSplit = true;
        }
        return arguments;
    }

protected:
    // After `getArguments`, reads as the first argument only (the split ends it there).
    wchar_t* commandLine;

private:
    Window window{*this};
    std::vector<std::wstring> arguments;
    bool argumentsSplit = false;
};

}  // namespace Launcher
