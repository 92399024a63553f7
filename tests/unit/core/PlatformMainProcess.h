#pragma once

// The run object of the platform the tests are built for, and what keeps its single-instance
// name apart from other tests, so that the cases that hold on every platform are written once.
// The process-layer tests drive the run object's operations directly; its window is never
// opened.

#ifdef _WIN32
#include "core/MainProcess_win.h"
#include "e2e/InstanceTestLock_win.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/MainProcess_unix.h"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/RunWindow.h"

namespace CoreTest {

// The window of a run object whose window is never opened.
class UnopenedWindow : public Launcher::RunWindow {
public:
    int run() override { return 2; }
    void post(Launcher::PostedMessage, std::uint32_t) override {}
    void setBusyAnimation(bool) override {}
    void showMessage(const std::wstring&, const std::wstring&) override {}
};

// The platform's run object with an unopened window.
template <class Run>
class WithoutWindow : public Run {
public:
    explicit WithoutWindow(wchar_t* commandLine)
        : Run(commandLine,
              [](Launcher::MainProcess&) { return std::make_unique<UnopenedWindow>(); }) {}
};

#ifdef _WIN32
using PlatformMainProcess = WithoutWindow<Launcher::CMainProcess_Win>;
// The mutex is named for the whole session, which the launchers of other tests share.
using InstanceIsolation = ProcessTest::InstanceTestLock;
#else
using PlatformMainProcess = WithoutWindow<Launcher::CMainProcess_Unix>;

// The lock belongs to the user and the launcher folder, which the tests of one program share
// with each other and with the other test programs beside it: a test that takes it holds
// this lock of the tests' own (blocking) for its whole run.
class InstanceIsolation {
public:
    InstanceIsolation()
        : descriptor_(::open("/tmp/launcher-tests-single-instance.lock",
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (descriptor_ >= 0) {
            ::flock(descriptor_, LOCK_EX);
        }
    }
    ~InstanceIsolation() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    InstanceIsolation(const InstanceIsolation&) = delete;
    InstanceIsolation& operator=(const InstanceIsolation&) = delete;

private:
    int descriptor_;
};
#endif

class SingleInstanceTest : public ::testing::Test {
protected:
    InstanceIsolation isolation;
    // The command lines, as the entry point leaves them: the first argument.
    wchar_t none[1] = L"";
    wchar_t rerun[6] = L"RERUN";
};

}  // namespace CoreTest
