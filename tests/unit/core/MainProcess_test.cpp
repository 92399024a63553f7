/*
 * Tests, through PlatformMainProcess, the parts of the process layer that are the same on every
 * platform. For single-instance acquisition, a plain start is refused at once while a start built
 * with rerun waits for the holder before it gives up. ProcessLayer::isNewInstalled reads the
 * new_installed value under the current user's key for the configured client and path, inside a
 * sandboxed user. An administrator's write probe is expected to give 2 for every target.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "PlatformMainProcess.h"
#include "config/Config.h"
#include "core/ProcessLayer.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/UserSandbox.h"
#include "util/RegEditor.h"

// What the process layer does alike on every platform: one instance at a time with the
// relaunch wait, the installer's new-install marker and the write probe of an administrator.
namespace Launcher {
namespace {

using namespace std::chrono_literals;
using CoreTest::PlatformMainProcess;
using CoreTest::SingleInstanceTest;

TEST_F(SingleInstanceTest, ASecondStartIsRefusedAtOnce) {
    PlatformMainProcess first(none);
    PlatformMainProcess second(none);
    ASSERT_TRUE(first.acquireSingleInstance());
    // Acquiring again in the object that already holds the instance still succeeds.
    EXPECT_TRUE(first.acquireSingleInstance());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second.acquireSingleInstance());
    // The refusal must come within two seconds, well short of the three seconds a rerun start
    // waits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    first.releaseSingleInstance();
    EXPECT_TRUE(second.acquireSingleInstance());
}

// The holder releases after 300 ms, and the rerun start must succeed by waiting rather than fail.
TEST_F(SingleInstanceTest, ARelaunchWaitsForItsPredecessor) {
    PlatformMainProcess first(none);
    PlatformMainProcess relaunched(rerun);
    ASSERT_TRUE(first.acquireSingleInstance());
    std::thread ending([&first] {
        std::this_thread::sleep_for(300ms);
        first.releaseSingleInstance();
    });
    EXPECT_TRUE(relaunched.acquireSingleInstance());
    // Joined before the test ends, because the thread holds a reference to first.
    ending.join();
}

TEST_F(SingleInstanceTest, ARelaunchGivesUpAfterThreeSeconds) {
    PlatformMainProcess first(none);
    PlatformMainProcess relaunched(rerun);
    ASSERT_TRUE(first.acquireSingleInstance());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(relaunched.acquireSingleInstance());
    // With the holder never releasing, the refusal must not come before three seconds have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);
}

TEST(NewInstallTest, OnlyTheExactWordOkMarksANewInstallation) {
    ASSERT_EQ(loadLauncherConfig(), SUCCESS);
    const Config& config = Config::getInstance();
    // Needs the loaded configuration, since the key is built from its clientId and pathId.
    const std::string key = std::string(kMakerKey) + "\\" + config.clientId + "\\" + config.pathId;
    LauncherTest::ScratchFolder homes{"new-install"};
    struct Case {
        const char* label;
        std::uint32_t type;
        std::string value;
        bool isNew;
    };
    // Only a string-typed "ok" counts. The third case's size of 3 includes the trailing NUL and
    // still counts, while the capitalised text and the DWORD type do not.
    const Case cases[] = {
        {"ok", kRegSz, "ok", true},
        {"capitals", kRegSz, "OK", false},
        {"with its NUL, as installers write it", kRegSz, std::string("ok\0", 3), true},
        {"another type", kRegDword, "ok", false},
    };
    {
        LauncherTest::UserSandbox user{homes / "marked"};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            CRegEditor editor;
            // Each case writes the same value again, replacing the one the case before left.
            ASSERT_EQ(editor.CreateKey(RegRoot::CurrentUser, key.c_str()), kRegSuccess);
            ASSERT_EQ(editor.SetValue("new_installed", c.type, c.value.data(),
                                      static_cast<std::uint32_t>(c.value.size())),
                      kRegSuccess);
            // The handle is closed before the check opens the key itself.
            editor.Release();
            // The emptiness check that follows relies on readRegString giving an empty string for
            // the DWORD value.
            EXPECT_EQ(ProcessLayer::isNewInstalled(), c.isNew);
            // The marker stays for the app loader to clear.
            EXPECT_EQ(readRegString("HKCU", key.c_str(), "new_installed").empty(),
                      c.type != kRegSz);
        }
    }

    // A user the installer never ran for: no key at all.
    LauncherTest::UserSandbox user{homes / "unmarked"};
    LauncherTest::CapturedLog log;
    EXPECT_FALSE(ProcessLayer::isNewInstalled());
    // For a user with no key, the check returns false and logs exactly this one line about the
    // failed open.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"fail to call ::RegOpenKeyExA regKey : " + key + " 0x2"});
}

TEST(WriteProbeTest, AnAdministratorIsNeverDenied) {
    if (!ProcessLayer::isAdministrator()) {
        GTEST_SKIP() << "needs an administrator";
    }
    // A one-element empty wide string serves as the command line.
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    for (const UPDATE target : {launcher, app_loader, app_game}) {
        // The probe is run for each of the three targets, and none may be denied.
        EXPECT_EQ(process.probeWriteAccess(target), 2);
        EXPECT_FALSE(process.isWriteDenied(target));
    }
}

}  // namespace
}  // namespace Launcher
