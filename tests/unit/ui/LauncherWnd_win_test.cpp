#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/UserFolders.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"
#include "unit/ui/LauncherWndTestSupport_win.h"
#include "unit/ui/ScriptedRunChecks.h"
#include "unit/ui/SplashColours.h"
#include "util/Text.h"

// The real Win32 window, driven the way the worker drives it: through posted messages, with
// the test's script in place of the update. Without a picture the window keeps its default
// size and paints the system window colour.
namespace {

using SplashTest::LauncherWndRun;
using SplashTest::Probe;
using SplashTest::Rgb;
using SplashTest::theWindow;
using SplashTest::WindowShot;

using namespace SplashTest::Colours;

Rgb windowColour() {
    const COLORREF colour = GetSysColor(COLOR_WINDOW);
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

// Screen coordinates of a point of the window, packed as a mouse message carries them.
LPARAM screenPoint(int x, int y) {
    const RECT place = SplashTest::windowRect();
    return MAKELPARAM(static_cast<WORD>(place.left + x), static_cast<WORD>(place.top + y));
}

class LauncherWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SplashTest::windowsCanBeCreated()) {
            GTEST_SKIP() << SplashTest::kNoWindowsHere;
        }
        SetEnvironmentVariableW(L"LAUNCHER_NO_MESSAGE_BOX", L"1");
        SetEnvironmentVariableW(L"CF_LAUNCH_FROM_LOADER", nullptr);
        const std::wstring stray = Launcher::findFile(L"Launcher_bg.bmp", 0);
        ASSERT_TRUE(stray.empty())
            << "a background picture would change the window's size: " << WideToUtf8(stray);
    }

    // Runs the window with `script` on the worker thread; returns run's exit code.
    int runWith(std::function<void(LauncherWndRun&)> script) {
        run.script = std::move(script);
        return run.window.run();
    }

    LauncherWndRun run;
};

TEST_F(LauncherWndTest, TheDefaultWindowIsCentredWithItsBarAndFigure) {
    const Rgb window = windowColour();
    // Bar (24, 232, 368, 5), half filled inside its one-pixel rim; the figure above it,
    // centred on x = 208.
    const std::vector<Probe> probes = {
        {5, 5, window},
        {30, 234, kBar},
        {206, 234, kBar},
        {209, 234, kBarBackground},
        {390, 234, kBarBackground},
        {23, 234, window},
        {392, 234, window},
        {200, 231, window},
        {200, 237, window},
    };
    RECT place{}, area{};
    std::vector<std::string> left;
    int figureLeft = -1, figureRight = -1;
    const int exitCode = runWith([&](LauncherWndRun& process) {
        process.postProgress(0.5f);
        left = SplashTest::awaitPicture(probes);
        // The bar is a child window that repaints itself at once; the figure comes with the
        // window's own next paint, which may follow a little later.
        const auto deadline = std::chrono::steady_clock::now() + SplashTest::kPatience;
        do {
            const WindowShot shot;
            for (int y = 200; y < 232; ++y) {
                for (int x = 150; x < 266; ++x) {
                    if (SplashTest::isTextPixel(shot.at(x, y))) {
                        figureLeft = figureLeft < 0 ? x : std::min(figureLeft, x);
                        figureRight = std::max(figureRight, x);
                    }
                }
            }
            if (figureLeft >= 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        process.onUiThread([&] {
            GetWindowRect(theWindow(), &place);
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        });
    });
    EXPECT_EQ(exitCode, 2);
    for (const std::string& mismatch : left) {
        ADD_FAILURE() << mismatch;
    }
    SplashTest::expectCentred(place, area, 416, 250);
    ASSERT_GE(figureLeft, 0) << "no figure above the bar";
    EXPECT_LE(std::abs((figureLeft + figureRight + 1) / 2 - 208), 2)
        << "figure spans " << figureLeft << ".." << figureRight;
}

TEST_F(LauncherWndTest, TheResultIsHandledOnTheWindowThreadAndClosesIt) {
    SplashTest::expectResultHandledOnTheWindowThread(run, runWith({}));
    EXPECT_EQ(theWindow(), nullptr);
}

TEST_F(LauncherWndTest, TwoClicksOnTheCrossCloseOnce) {
    SplashTest::expectTwoClicksOnTheCrossCloseOnce(run, [] {
        const HWND window = theWindow();
        // Not the cross: nothing happens.
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 100));
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(396, 15));
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(391, 10));
    });
}

TEST_F(LauncherWndTest, CloseRequestsCancelTheRun) {
    SplashTest::expectCloseRequestsCancelTheRun<Launcher::CLauncherWnd>({
        {"another program asks the window to close",
         [] { PostMessageW(theWindow(), WM_CLOSE, 0, 0); }},
        {"Alt+F4", [] { PostMessageW(theWindow(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    });
}

TEST_F(LauncherWndTest, AQuitMessageStillStopsTheRunInOrder) {
    bool stopped = false;
    const int exitCode = runWith([&](LauncherWndRun& process) {
        process.onUiThread([] { PostQuitMessage(0); });
        // Without the window's stop the run object would be torn down with this thread
        // still running.
        process.waitForStop();
        stopped = true;
    });
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(theWindow(), nullptr);
}

TEST_F(LauncherWndTest, OnlyTheCrossIsNotACaption) {
    struct Probe {
        int x, y;
        LRESULT area;
    };
    // The cross is [391, 401) x [10, 20) of the window.
    const Probe probes[] = {
        {396, 15, HTCLIENT},  {391, 10, HTCLIENT},   {400, 19, HTCLIENT},
        {390, 15, HTCAPTION}, {401, 15, HTCAPTION},  {396, 20, HTCAPTION},
        {0, 0, HTCAPTION},    {208, 234, HTCAPTION}, {-5, 100, HTNOWHERE},
    };
    struct Place {
        const char* label;
        bool move;
        int x, y;
    };
    const Place places[] = {
        {"centred", false, 0, 0},
        // Left of and above the primary screen the coordinates are negative.
        {"on a screen left of the primary one", true, -700, -300},
    };
    std::vector<std::string> mismatches;
    runWith([&](LauncherWndRun& process) {
        process.onUiThread([&] {
            const HWND window = theWindow();
            for (const Place& place : places) {
                if (place.move) {
                    SetWindowPos(window, nullptr, place.x, place.y, 0, 0,
                                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                }
                for (const Probe& probe : probes) {
                    const LRESULT area =
                        SendMessageW(window, WM_NCHITTEST, 0, screenPoint(probe.x, probe.y));
                    if (area != probe.area) {
                        mismatches.push_back(
                            std::string(place.label) + ": (" + std::to_string(probe.x) + ", " +
                            std::to_string(probe.y) + ") gives " + std::to_string(area));
                    }
                }
            }
        });
    });
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
}

TEST_F(LauncherWndTest, TheHandShowsOverTheCrossOnly) {
    struct Probe {
        int x, y;
        LPCWSTR cursor;
    };
    const Probe probes[] = {
        {396, 15, IDC_HAND}, {200, 100, IDC_ARROW}, {392, 11, IDC_HAND}, {402, 15, IDC_ARROW}};
    std::vector<std::string> mismatches;
    runWith([&](LauncherWndRun& process) {
        process.onUiThread([&] {
            const HWND window = theWindow();
            const RECT place = SplashTest::windowRect();
            for (const Probe& probe : probes) {
                SetCursorPos(place.left + probe.x, place.top + probe.y);
                const LRESULT handled =
                    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
                if (handled != TRUE || GetCursor() != LoadCursorW(nullptr, probe.cursor)) {
                    mismatches.push_back("wrong cursor at (" + std::to_string(probe.x) + ", " +
                                         std::to_string(probe.y) + ")");
                }
            }
        });
    });
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
}

TEST_F(LauncherWndTest, BusyDotsRunOnlyWhileSwitchedOn) {
    // The dots sit in the strip (0, 200) - (416, 250), centred.
    const auto dotsShown = [] {
        const WindowShot shot;
        for (int y = 200; y < 232; ++y) {
            for (int x = 180; x < 236; ++x) {
                if (SplashTest::isTextPixel(shot.at(x, y))) {
                    return true;
                }
            }
        }
        return false;
    };
    SplashTest::expectBusyDotsOnlyWhileSwitchedOn(run, dotsShown);
}

// Refuses every dialog window the installing thread makes, as another program's hook may:
// a message box of that thread then cannot be made and answers so (0, or -1 under Wine).
class DialogRefusal {
public:
    DialogRefusal() : hook(SetWindowsHookExW(WH_CBT, &refuse, nullptr, GetCurrentThreadId())) {}
    ~DialogRefusal() {
        if (hook != nullptr) {
            UnhookWindowsHookEx(hook);
        }
    }
    DialogRefusal(const DialogRefusal&) = delete;
    DialogRefusal& operator=(const DialogRefusal&) = delete;

    bool active() const { return hook != nullptr; }

private:
    static LRESULT CALLBACK refuse(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HCBT_CREATEWND) {
            wchar_t className[16] = {};
            GetClassNameW(reinterpret_cast<HWND>(wparam), className, 16);
            if (std::wcscmp(className, L"#32770") == 0) {
                return 1;
            }
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    HHOOK hook;
};

// Pixels of the notice's text: dark ones where the text goes, [16, 400) x [36, 216), with the
// panel's plain margin around them (a window being hidden reads dark as a whole). The
// window has no picture, so nothing else there is dark.
int noticeTextPixels(const WindowShot& shot) {
    for (int x = 8; x < 408; ++x) {
        if (shot.at(x, 31) != kWhite || shot.at(x, 220) != kWhite) {
            return 0;
        }
    }
    int pixels = 0;
    for (int y = 36; y < 216; ++y) {
        for (int x = 16; x < 400; ++x) {
            const Rgb colour = shot.at(x, y);
            pixels += colour.r + colour.g + colour.b < 3 * 128 ? 1 : 0;
        }
    }
    return pixels;
}

// A fatal error whose message box cannot be made stays readable in the window until the
// player clicks the cross or the window is asked to close, or until the notice time runs
// out; the run then ends as it would have after the box, without a cancel.
TEST_F(LauncherWndTest, AFatalErrorWithoutAMessageBoxIsHeldInTheWindow) {
    struct Case {
        const char* label;
        const wchar_t* noticeMs;
        // Made on the script's thread once the notice shows; none waits for the time.
        std::function<void()> dismiss;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"the player clicks the cross", L"30000",
         [] { PostMessageW(theWindow(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(396, 15)); },
         std::chrono::milliseconds(0)},
        {"another program asks the window to close", L"30000",
         [] { PostMessageW(theWindow(), WM_CLOSE, 0, 0); }, std::chrono::milliseconds(0)},
        {"the notice time runs out", L"1500", nullptr, std::chrono::milliseconds(1500)},
    };
    struct Restore {
        ~Restore() {
            SetEnvironmentVariableW(L"LAUNCHER_NO_MESSAGE_BOX", L"1");
            SetEnvironmentVariableW(L"LAUNCHER_TEST_NOTICE_MS", nullptr);
        }
    } restore;
    SetEnvironmentVariableW(L"LAUNCHER_NO_MESSAGE_BOX", nullptr);
    const Rgb window = windowColour();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetEnvironmentVariableW(L"LAUNCHER_TEST_NOTICE_MS", c.noticeMs);
        const DialogRefusal refusal;
        ASSERT_TRUE(refusal.active());
        LauncherTest::CapturedLog log;
        LauncherWndRun process;
        process.endsWith = Launcher::FAIL_TO_DOWNLOAD_CONFIG;
        int textPixels = 0;
        bool stopped = false;
        std::chrono::steady_clock::duration held{};
        std::vector<std::string> plainFirst;
        process.script = [&](LauncherWndRun& self) {
            // A window not painted yet may read as black: the plain window comes first, so
            // every dark pixel later is the notice's.
            plainFirst = SplashTest::awaitPicture({{5, 5, window}, {208, 120, window}});
            const auto shown = std::chrono::steady_clock::now();
            // The run's end, which the run object turns into the fatal error; the script
            // goes on watching the window meanwhile.
            self.postResult(Launcher::RUNNING_GAME);
            const auto deadline = shown + SplashTest::kPatience;
            while (textPixels <= 200 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                textPixels = noticeTextPixels(WindowShot());
            }
            if (c.dismiss) {
                c.dismiss();
            }
            stopped = self.waitForStop();
            held = std::chrono::steady_clock::now() - shown;
        };
        testing::internal::CaptureStderr();
        const int exitCode = process.window.run();
        const std::string standardError = testing::internal::GetCapturedStderr();

        EXPECT_EQ(exitCode, 2);
        for (const std::string& mismatch : plainFirst) {
            ADD_FAILURE() << "before the error: " << mismatch;
        }
        // Enough dark pixels for a line of text, not a stray dot.
        EXPECT_GT(textPixels, 200);
        EXPECT_TRUE(stopped);
        EXPECT_GE(held, c.atLeast);
        EXPECT_LT(held, std::chrono::seconds(10));
        EXPECT_NE(standardError.find("Error: Fatal error FAIL_TO_DOWNLOAD_CONFIG"),
                  std::string::npos)
            << standardError;
        EXPECT_EQ(log.count("splash window : no message box : "), 1u);
        EXPECT_EQ(log.count("splash window : error shown in the window"), 1u);
        // Closed once, by the end of the run: a click or a close request only ends the notice.
        EXPECT_EQ(log.count("Cancel Button Clicked"), 0u);
        EXPECT_FALSE(process.cancelRequested.load());
        EXPECT_EQ(process.closesPosted.load(), 1);
        EXPECT_EQ(theWindow(), nullptr);
    }
}

TEST(LauncherWndMessageTest, GoesToStandardErrorWhenBoxesAreSwitchedOff) {
    SetEnvironmentVariableW(L"LAUNCHER_NO_MESSAGE_BOX", L"1");
    LauncherWndRun run;
    testing::internal::CaptureStderr();
    run.showMessage(L"Error", L"Fatal error FAIL_TO_DOWNLOAD");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Fatal error FAIL_TO_DOWNLOAD\n");
}

// Wine shows no window without an X display: the run then ends at once, and a message that
// cannot be shown as a box still reaches standard error.
TEST(LauncherWndWithoutDisplayTest, NothingRunsAndMessagesGoToStandardError) {
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder("wnd-no-display");
        const auto copy = LauncherTest::runCurrentTestInCopy(folder.path(), "unit_ui.exe",
                                                             {{"DISPLAY", ":65000"}});
        ASSERT_EQ(copy.exitCode, 0) << copy.output;
        if (copy.output.find("[  SKIPPED ]") != std::string::npos) {
            GTEST_SKIP() << "windows appear without a display here";
        }
        EXPECT_NE(copy.output.find("Error: Invalid brand"), std::string::npos) << copy.output;
        return;
    }
    if (SplashTest::windowsCanBeCreated()) {
        GTEST_SKIP() << "this system creates windows without a display";
    }
    SetEnvironmentVariableW(L"LAUNCHER_NO_MESSAGE_BOX", nullptr);
    LauncherWndRun run;
    EXPECT_EQ(run.window.run(), 2);
    EXPECT_FALSE(run.workerStarted.load());
    run.showMessage(L"Error", L"Invalid brand");
}

}  // namespace
