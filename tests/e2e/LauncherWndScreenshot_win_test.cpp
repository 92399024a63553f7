#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/UserFolders.h"
#include "fs/StorageLayout.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"
#include "unit/ui/LauncherWndTestSupport_win.h"
#include "unit/ui/SplashColours.h"
#include "util/Text.h"

// The Win32 splash window in a process of its own whose launcher folder holds a known
// background picture and icon, as a user would see it: its pixels read back after the
// system (Wine on an X server here) has put them together, bar control included.
namespace {

using SplashTest::awaitPicture;
using SplashTest::LauncherWndRun;
using SplashTest::Probe;
using SplashTest::Rgb;
using SplashTest::WindowShot;

using namespace SplashTest::Colours;

class LauncherWndScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LauncherTest::inCopiedRun() && !SplashTest::windowsCanBeCreated()) {
            GTEST_SKIP() << SplashTest::kNoWindowsHere;
        }
    }

    // Outside the copy: runs the current test again in a copy of this program placed in a
    // folder with a `width` x `height` background picture and an icon. True when the caller
    // is the copy and should go on.
    bool inCopyWithPicture(int width, int height) {
        if (LauncherTest::inCopiedRun()) {
            SetEnvironmentVariableW(L"CF_LAUNCH_FROM_LOADER", nullptr);
            // The resource folder is searched first; the picture must be the test's own.
            const std::wstring found = Launcher::findFile(L"Launcher_bg.bmp", 0);
            EXPECT_EQ(found, Launcher::launcherDirectory() + L"Launcher_bg.bmp")
                << "another background picture is in the way: " << WideToUtf8(found);
            return found == Launcher::launcherDirectory() + L"Launcher_bg.bmp";
        }
        LauncherTest::ScratchFolder folder("wnd-screenshot");
        SplashTest::writePicture(folder / "Launcher_bg.bmp", width, height, kLeftColour,
                                 kRightColour);
        SplashTest::writeIcon(folder / "favicon.ico", 32, kBar);
        const auto copy = LauncherTest::runCurrentTestInCopy(folder.path(), "e2e_tests.exe",
                                                             {{"LAUNCHER_NO_MESSAGE_BOX", "1"}});
        EXPECT_EQ(copy.exitCode, 0) << copy.output;
        EXPECT_NE(copy.output.find("[       OK ]"), std::string::npos) << copy.output;
        return false;
    }
};

TEST_F(LauncherWndScreenshotTest, BarAndCrossAppearOnTheBackground) {
    if (!inCopyWithPicture(416, 250)) {
        return;
    }
    // Window coordinates: bar (24, 232, 368, 5) half filled inside its one-pixel rim, cross
    // in [391, 401) x [10, 20).
    const std::vector<Probe> probes = {
        {24, 232, kBarBackground},  // a flat bar: no edge around it
        {30, 234, kBar},
        {206, 234, kBar},
        {209, 234, kBarBackground},
        {390, 234, kBarBackground},
        {23, 234, kLeftColour},
        {392, 234, kRightColour},
        {100, 231, kLeftColour},
        {300, 237, kRightColour},
        {396, 15, kWhite},
        {393, 12, kWhite},
        {399, 12, kWhite},
        {394, 17, kWhite},
        {396, 11, kRightColour},
        {391, 15, kRightColour},
        {100, 100, kLeftColour},
        {300, 100, kRightColour},
    };
    LauncherWndRun run;
    std::vector<std::string> left;
    RECT place{}, area{};
    ULONG_PTR icon = 0;
    run.script = [&](LauncherWndRun& process) {
        process.postProgress(0.5f);
        left = awaitPicture(probes);
        process.onUiThread([&] {
            const HWND window = SplashTest::theWindow();
            GetWindowRect(window, &place);
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
            icon = GetClassLongPtrW(window, GCLP_HICON);
        });
    };
    EXPECT_EQ(run.window.run(), 2);
    for (const std::string& mismatch : left) {
        ADD_FAILURE() << mismatch;
    }
    SplashTest::expectCentred(place, area, 416, 250);
    EXPECT_NE(icon, 0u) << "favicon.ico beside the program was not taken as the window's icon";
}

TEST_F(LauncherWndScreenshotTest, ALargerPictureResizesTheWindowOnReload) {
    if (!inCopyWithPicture(416, 250)) {
        return;
    }
    LauncherWndRun run;
    std::vector<std::string> before, after;
    RECT place{}, area{};
    run.script = [&](LauncherWndRun& process) {
        process.postProgress(1.0f);
        before = awaitPicture({{390, 234, kBar}, {392, 234, kRightColour}});
        // A new picture arrives while the window is up.
        process.onUiThread([] {
            SplashTest::writePicture(WideToUtf8(Launcher::launcherDirectory() + L"Launcher_bg.bmp"),
                                     600, 300, kLeftColour, kRightColour);
        });
        process.postReloadBackground();
        // Bar (24, 282, 552, 5) filled, cross in [575, 585) x [10, 20).
        after = awaitPicture({{24, 282, kBarBackground},
                              {26, 284, kBar},
                              {574, 284, kBar},
                              {576, 284, kRightColour},
                              {23, 284, kLeftColour},
                              {300, 281, kRightColour},
                              {580, 15, kWhite},
                              {580, 11, kRightColour},
                              {10, 10, kLeftColour}});
        process.onUiThread([&] {
            GetWindowRect(SplashTest::theWindow(), &place);
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        });
    };
    EXPECT_EQ(run.window.run(), 2);
    for (const std::string& mismatch : before) {
        ADD_FAILURE() << "before the reload: " << mismatch;
    }
    for (const std::string& mismatch : after) {
        ADD_FAILURE() << "after the reload: " << mismatch;
    }
    SplashTest::expectCentred(place, area, 600, 300);
}

}  // namespace
