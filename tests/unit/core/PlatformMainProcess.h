#pragma once

// The run object of the platform the tests are built for, and what keeps its single-instance
// name apart from other tests, so that the cases that hold on every platform are written once.

#ifdef _WIN32
#include "core/MainProcess_win.h"
#include "e2e/InstanceTestLock_win.h"
#else
#include <filesystem>
#include <string>

#include "core/MainProcess_unix.h"
#include "support/ScratchFolder.h"
#include "util/Text.h"
#endif

#include <gtest/gtest.h>

namespace CoreTest {

#ifdef _WIN32
using PlatformMainProcess = Launcher::CMainProcess_Win;
// The mutex is named for the whole session, which the launchers of other tests share.
using InstanceIsolation = ProcessTest::InstanceTestLock;
#else
using PlatformMainProcess = Launcher::CMainProcess_Unix;

// The lock file goes to a runtime folder of the test's own while the object lives.
class InstanceIsolation {
public:
    InstanceIsolation() { SetEnvVar(L"XDG_RUNTIME_DIR", runtime_.path().wstring().c_str()); }
    ~InstanceIsolation() { SetEnvVar(L"XDG_RUNTIME_DIR", saved_.c_str()); }
    InstanceIsolation(const InstanceIsolation&) = delete;
    InstanceIsolation& operator=(const InstanceIsolation&) = delete;

    const std::filesystem::path& runtimeFolder() const { return runtime_.path(); }

private:
    const std::wstring saved_ = GetEnvVar(L"XDG_RUNTIME_DIR");
    LauncherTest::ScratchFolder runtime_{"runtime"};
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
