#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "support/CapturedLog.h"
#include "unit/ui/ScriptedRun.h"

// What the splash window of every target must do with its run, checked alike for each: the
// result handed over on the window's thread, and the user's ways of cancelling the run.
namespace SplashTest {

// The run ended with the window's own exit code, after handing its one result over on the
// window's thread and closing once, without a cancel.
template <class Window>
void expectResultHandledOnTheWindowThread(const ScriptedRun<Window>& run, int exitCode) {
    EXPECT_EQ(exitCode, 2);
    ASSERT_EQ(run.finished.size(), 1u);
    EXPECT_EQ(run.finished[0], Launcher::RUNNING_GAME);
    EXPECT_EQ(run.finishedOn, std::this_thread::get_id());
    EXPECT_EQ(run.closesPosted.load(), 1);
    EXPECT_FALSE(run.cancelRequested.load());
}

// The run was cancelled and the window closed once; no result reached the closed window.
template <class Window>
void expectCancelledAndClosedOnce(const ScriptedRun<Window>& run, int exitCode) {
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(run.cancelRequested.load());
    EXPECT_EQ(run.closesPosted.load(), 1);
    EXPECT_TRUE(run.finished.empty()) << "a result after the cancel reached a closed window";
}

// `clicks` (on the window's thread) click once off the cross and twice on it, while the
// worker is busy as a download would be: each click on the cross is taken as a cancel, and
// the window closes once.
template <class Window>
void expectTwoClicksOnTheCrossCloseOnce(ScriptedRun<Window>& run,
                                        const std::function<void()>& clicks) {
    LauncherTest::CapturedLog log;
    run.script = [&clicks](ScriptedRun<Window>& process) {
        process.onUiThread(clicks);
        process.waitForStop();
    };
    const int exitCode = run.window.run();
    EXPECT_EQ(log.count("Cancel Button Clicked"), 2u);
    expectCancelledAndClosedOnce(run, exitCode);
}

// A way to ask the window to close, made on the window's thread.
struct CloseRequest {
    const char* label;
    std::function<void()> request;
};

// Each request, made to the window of a run of its own while the worker is busy, cancels
// the run.
template <class Window>
void expectCloseRequestsCancelTheRun(const std::vector<CloseRequest>& requests) {
    for (const CloseRequest& c : requests) {
        SCOPED_TRACE(c.label);
        ScriptedRun<Window> process;
        process.script = [&c](ScriptedRun<Window>& self) {
            self.onUiThread(c.request);
            self.waitForStop();
        };
        const int exitCode = process.window.run();
        expectCancelledAndClosedOnce(process, exitCode);
    }
}

// Busy dots switched on appear, and switched off they go and stay gone over several beats of
// the animation. `dotsShown` looks at the window on its own thread.
template <class Window>
void expectBusyDotsOnlyWhileSwitchedOn(ScriptedRun<Window>& run,
                                       const std::function<bool()>& dotsShown) {
    bool appeared = false;
    bool gone = false;
    bool stayedGone = true;
    run.script = [&](ScriptedRun<Window>& process) {
        process.setBusyAnimation(true);
        appeared = process.eventually(dotsShown);
        process.setBusyAnimation(false);
        gone = process.eventually([&] { return !dotsShown(); });
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            process.onUiThread([&] { stayedGone = stayedGone && !dotsShown(); });
        }
    };
    run.window.run();
    EXPECT_TRUE(appeared);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(stayedGone);
}

}  // namespace SplashTest
