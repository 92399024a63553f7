#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MinisignSigner.h"
#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/UserFolders.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "ui/FontLookup_unix.h"
#include "ui/RememberedFont_unix.h"
#include "unit/ui/ScriptedRunChecks.h"
#include "unit/ui/SplashColours.h"
#include "unit/ui/SplashTestSupport_unix.h"
#include "util/JsonInput.h"
#include "util/Text.h"

// The real window on SDL's offscreen driver, driven the way the worker drives it: through
// posted messages, with the test's script in place of the update.
namespace {

using SplashTest::FakeSplashRun;
using SplashTest::kPatience;
using SplashTest::pixelAt;
using SplashTest::Rgb;
using SplashTest::theWindow;

using namespace SplashTest::Colours;

// Where the window looks for its pictures first. The folder is fixed for the whole process
// on first use, so it is pointed into a scratch folder before anything asks for it.
const std::filesystem::path& resourceFolder() {
    static LauncherTest::ScratchFolder dataHome("splash-data");
    static const std::filesystem::path folder = [] {
        ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
        const std::filesystem::path path(WideToUtf8(Launcher::resourceDirectory()));
        // Never put test pictures into a real user's folder.
        if (path.string().rfind(dataHome.path().string(), 0) != 0) {
            ADD_FAILURE() << "the resource folder was fixed before the test set it: " << path;
            std::abort();
        }
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

class SplashWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("LAUNCHER_NO_MESSAGE_BOX", "1", 1);
        ::unsetenv("CF_LAUNCH_FROM_LOADER");
        std::filesystem::remove(resourceFolder() / "Launcher_bg.bmp");
    }
    void TearDown() override { std::filesystem::remove(resourceFolder() / "Launcher_bg.bmp"); }

    static void writeBackground(int width, int height) {
        SplashTest::writePicture(resourceFolder() / "Launcher_bg.bmp", width, height, kLeftColour,
                                 kRightColour);
    }

    // Runs the window with `script` on the worker thread; returns run's exit code.
    int runWith(std::function<void(FakeSplashRun&)> script) {
        run.script = std::move(script);
        return run.window.run();
    }

    // User-interface thread: what the window shows at (x, y) right now.
    static Rgb onScreen(int x, int y) {
        SDL_Surface* screen = SDL_GetWindowSurface(theWindow());
        return screen != nullptr ? pixelAt(screen, x, y) : Rgb{-1, -1, -1};
    }

    // User-interface thread: pushes an event to the window as the display would.
    static void pushToWindow(SDL_Event event) { SDL_PushEvent(&event); }

    // User-interface thread: whether text shows in the band above the bar of a window of the
    // default size.
    static bool percentageShown() {
        SDL_Surface* screen = SDL_GetWindowSurface(theWindow());
        return screen != nullptr && SplashTest::textSpan(screen, 200, 232).first >= 0;
    }

    static SDL_Event leftClick(int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.windowID = SDL_GetWindowID(theWindow());
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = SDL_PRESSED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        return event;
    }

    FakeSplashRun run;
};

TEST_F(SplashWindowTest, ABackgroundPictureSizesAndCentresTheWindow) {
    writeBackground(600, 300);
    bool drawn = false;
    SDL_Rect place{}, area{};
    const int exitCode = runWith([&](FakeSplashRun& process) {
        process.postProgress(0.5f);
        // Bar (24, 282, 552, 5), filled over 276 pixels; the cross at (575, 10).
        drawn = process.eventually([] {
            return onScreen(24, 282) == kBar && onScreen(299, 286) == kBar &&
                   onScreen(300, 284) == kBarBackground && onScreen(575, 286) == kBarBackground &&
                   onScreen(580, 15) == kWhite && onScreen(584, 11) == kWhite &&
                   onScreen(580, 11) == kRightColour && onScreen(10, 10) == kLeftColour;
        });
        process.onUiThread([&] {
            SDL_GetWindowPosition(theWindow(), &place.x, &place.y);
            SDL_GetWindowSize(theWindow(), &place.w, &place.h);
            if (SDL_GetDisplayUsableBounds(0, &area) != 0) {
                SDL_GetDisplayBounds(0, &area);
            }
        });
    });
    EXPECT_EQ(exitCode, 2);
    EXPECT_TRUE(drawn) << "bar or cross not where the picture's size puts them";
    EXPECT_EQ(place.w, 600);
    EXPECT_EQ(place.h, 300);
    EXPECT_EQ(place.x, (2 * area.x + area.w - 600) / 2);
    EXPECT_EQ(place.y, (2 * area.y + area.h - 300) / 2);
}

TEST_F(SplashWindowTest, WithoutAPictureTheDefaultSizeShowsTheWindowColour) {
    SDL_Rect size{};
    bool drawn = false;
    runWith([&](FakeSplashRun& process) {
        drawn = process.eventually([] {
            return onScreen(5, 5) == kWhite && onScreen(24, 232) == kBarBackground &&
                   onScreen(396, 15) == kWhite;
        });
        process.onUiThread([&] { SDL_GetWindowSize(theWindow(), &size.w, &size.h); });
    });
    EXPECT_TRUE(drawn);
    EXPECT_EQ(size.w, 416);
    EXPECT_EQ(size.h, 250);
}

TEST_F(SplashWindowTest, ReloadingTheBackgroundRedoesTheLayout) {
    SDL_Rect size{};
    bool redrawn = false;
    runWith([&](FakeSplashRun& process) {
        process.postProgress(1.0f);
        ASSERT_TRUE(process.eventually([] { return onScreen(391, 236) == kBar; }));
        // SDL keeps per-thread data for any thread that calls it; the worker stays clear.
        process.onUiThread([] { writeBackground(600, 300); });
        process.postReloadBackground();
        redrawn = process.eventually(
            [] { return onScreen(575, 286) == kBar && onScreen(576, 286) == kRightColour; });
        process.onUiThread([&] { SDL_GetWindowSize(theWindow(), &size.w, &size.h); });
    });
    EXPECT_TRUE(redrawn);
    EXPECT_EQ(size.w, 600);
    EXPECT_EQ(size.h, 300);
}

TEST_F(SplashWindowTest, ThePercentageIsDrawnInTheFontFound) {
    writeBackground(416, 250);
    bool shown = false;
    runWith([&](FakeSplashRun& process) {
        process.postProgress(0.5f);
        shown = process.eventually([] { return percentageShown(); });
    });
    EXPECT_TRUE(shown) << "no percentage: the font was never picked up";
}

TEST_F(SplashWindowTest, AFontFoundLateIsUsedFromThenOn) {
    writeBackground(416, 250);
    std::promise<void> letFontBeFound;
    std::shared_future<void> fontMayBeFound = letFontBeFound.get_future().share();
    FakeSplashRun slowFont(Launcher::FontSource{[fontMayBeFound] {
                                                    fontMayBeFound.wait_for(kPatience);
                                                    return Launcher::findFontFile("Arial");
                                                },
                                                {}});
    bool textBeforeFont = true;
    bool textAfterFont = false;
    slowFont.script = [&](FakeSplashRun& process) {
        process.postProgress(0.5f);
        // The bar and the text are painted together: once the bar shows the progress, the
        // text would be there too if the window had a font.
        const bool barDrawn = process.eventually([&] {
            textBeforeFont = percentageShown();
            return onScreen(207, 236) == kBar;
        });
        EXPECT_TRUE(barDrawn);
        letFontBeFound.set_value();
        textAfterFont = process.eventually([] { return percentageShown(); });
    };
    EXPECT_EQ(slowFont.window.run(), 2);
    EXPECT_FALSE(textBeforeFont) << "text drawn without a font";
    EXPECT_TRUE(textAfterFont) << "the font found late was not used";
}

TEST_F(SplashWindowTest, ARememberedFileThatIsNoFontIsForgottenForFontconfigsAnswer) {
    writeBackground(416, 250);
    const std::filesystem::path folder(WideToUtf8(Launcher::userDataDirectory()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path memoryFile = folder / "splash_font.txt";
    const std::filesystem::path notAFont = folder / "not-a-font.ttf";
    std::ofstream(notAFont) << "no glyphs in here";
    std::filesystem::remove(memoryFile);
    ASSERT_EQ(
        Launcher::RememberedFont(memoryFile.string(), [&] { return notAFont.string(); }).find(),
        notAFont.string());

    const auto percentageAfterProgress = [](FakeSplashRun& process, bool& shown) {
        process.postProgress(0.5f);
        EXPECT_TRUE(process.eventually([&] {
            shown = percentageShown();
            return onScreen(207, 236) == kBar;
        }));
        shown = shown || process.eventually([] { return percentageShown(); });
    };
    bool shownWithBadMemory = true;
    runWith([&](FakeSplashRun& process) { percentageAfterProgress(process, shownWithBadMemory); });
    EXPECT_FALSE(shownWithBadMemory);
    EXPECT_FALSE(std::filesystem::exists(memoryFile)) << "the refused file is still remembered";

    FakeSplashRun next;
    bool shownNextTime = false;
    next.script = [&](FakeSplashRun& process) { percentageAfterProgress(process, shownNextTime); };
    next.window.run();
    EXPECT_TRUE(shownNextTime);
    std::string remembered;
    std::getline(std::ifstream(memoryFile), remembered);
    EXPECT_EQ(remembered, Launcher::findFontFile("Arial"));
}

TEST_F(SplashWindowTest, TheResultIsHandledWhileTheFontIsStillLookedFor) {
    // The lookup answers only once the run is being stopped, which follows the result's
    // handling; a window that waited for the font would never get there.
    std::promise<void> stopSeen;
    std::shared_future<void> stopped = stopSeen.get_future().share();
    bool answeredAfterStop = false;
    FakeSplashRun slowFont(Launcher::FontSource{
        [stopped, &answeredAfterStop] {
            answeredAfterStop = stopped.wait_for(kPatience) == std::future_status::ready;
            return std::string();
        },
        {}});
    std::thread watcher([&] {
        if (slowFont.waitForStop()) {
            stopSeen.set_value();
        }
    });
    const int exitCode = slowFont.window.run();
    watcher.join();
    EXPECT_TRUE(answeredAfterStop) << "the result waited for the font";
    SplashTest::expectResultHandledOnTheWindowThread(slowFont, exitCode);
}

TEST_F(SplashWindowTest, TheResultIsHandledOnTheWindowThreadAndClosesIt) {
    SplashTest::expectResultHandledOnTheWindowThread(run, runWith({}));
}

TEST_F(SplashWindowTest, TwoClicksOnTheCrossCloseOnce) {
    SplashTest::expectTwoClicksOnTheCrossCloseOnce(run, [] {
        pushToWindow(leftClick(200, 100));  // not the cross: moves the window, no cancel
        pushToWindow(leftClick(396, 15));
        pushToWindow(leftClick(392, 11));
    });
}

TEST_F(SplashWindowTest, CloseRequestsCancelTheRun) {
    SplashTest::expectCloseRequestsCancelTheRun<Launcher::SplashWindow>({
        {"window manager close",
         [] {
             SDL_Event event{};
             event.type = SDL_WINDOWEVENT;
             event.window.event = SDL_WINDOWEVENT_CLOSE;
             event.window.windowID = SDL_GetWindowID(theWindow());
             pushToWindow(event);
         }},
        {"SIGTERM", [] { std::raise(SIGTERM); }},
        {"SIGINT", [] { std::raise(SIGINT); }},
    });
}

TEST_F(SplashWindowTest, BusyDotsRunOnlyWhileSwitchedOn) {
    writeBackground(416, 250);
    const auto dotsShown = [] {
        int found = 0;
        for (int y = 200; y < 232; ++y) {
            for (int x = 190; x < 226; ++x) {
                const Rgb colour = onScreen(x, y);
                found += colour != kLeftColour && colour != kRightColour ? 1 : 0;
            }
        }
        return found > 0;
    };
    SplashTest::expectBusyDotsOnlyWhileSwitchedOn(run, dotsShown);
}

TEST_F(SplashWindowTest, WithoutADisplayNothingRunsAndTheNextRunTriesTheDisplayAgain) {
    // Prepared ahead of the run, as a launcher start does it, or by the run itself.
    for (const bool preparedFirst : {false, true}) {
        SCOPED_TRACE(preparedFirst ? "prepared first" : "run only");
        ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
        if (preparedFirst) {
            run.window.prepare();
        }
        EXPECT_EQ(runWith([](FakeSplashRun&) {}), 2);
        EXPECT_FALSE(run.workerStarted.load());
    }
    // The display is back: the same window connects to it and runs the worker.
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    run.window.prepare();
    SplashTest::expectResultHandledOnTheWindowThread(run, runWith({}));
}

TEST_F(SplashWindowTest, MessagesGoToStandardErrorWhenNoBoxCanBeSeen) {
    // No window yet and boxes switched off.
    testing::internal::CaptureStderr();
    run.showMessage(L"Error", L"Fatal error FAIL_TO_DOWNLOAD");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Fatal error FAIL_TO_DOWNLOAD\n");

    // A window on the offscreen driver, boxes not switched off.
    ::unsetenv("LAUNCHER_NO_MESSAGE_BOX");
    std::string written;
    runWith([&](FakeSplashRun& process) {
        process.onUiThread([&] {
            testing::internal::CaptureStderr();
            process.showMessage(L"Error", L"Invalid brand");
            written = testing::internal::GetCapturedStderr();
        });
    });
    EXPECT_EQ(written, "Error: Invalid brand\n");
}

// The URL configuration names the background with `pin` beside its path ("" for none), as a
// signed document would.
void applyBackgroundPin(const std::string& pin) {
    const std::string pins =
        pin.empty() ? std::string() : R"(,"image_sha256":{"Launcher_bg.bmp":")" + pin + R"("})";
    rapidjson::Document document;
    ASSERT_TRUE(Launcher::parseJson(
        R"({"in_game_resource":{"images":{"Launcher_bg.bmp":"/bg.bmp"})" + pins + "}}", document));
    Launcher::URLConfig::applyUrlConfig(document);
}

void trustDevelopmentKey() {
    ASSERT_EQ(Launcher::Signatures::trustKeys(
                  {Publish::publicKeyLine(TestSupport::devSigningKey().publicKey())}),
              1u);
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A cached background that may not be decoded leaves the window as it is without one, also
// at every later start: a picture declaring 30000 x 17000 pixels in 64 bytes, and, while
// documents are signed, a picture the signed configuration does not pin.
TEST_F(SplashWindowTest, ARefusedBackgroundLeavesThePlainWindow) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"huge declared size",
         [] {
             std::filesystem::copy_file(std::filesystem::path(LAUNCHER_TEST_DATA_DIR) / "pictures" /
                                            "bmp-rle8-30000x17000.bmp",
                                        resourceFolder() / "Launcher_bg.bmp",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "declares 30000 x 17000 pixels"},
        {"unpinned while signed",
         [] {
             writeBackground(600, 300);
             applyBackgroundPin("");
             trustDevelopmentKey();
         },
         "not pinned by the signed URL configuration"},
        {"pinned to other bytes while signed",
         [] {
             writeBackground(600, 300);
             applyBackgroundPin(TestSupport::sha256Hex("another picture"));
             trustDevelopmentKey();
         },
         "does not match its pinned SHA-256"},
    };
    for (const Case& c : cases) {
        c.prepare();
        LauncherTest::CapturedLog log;
        SDL_Rect size{};
        bool plain = false;
        // A run of its own for each case: a run object starts its window once.
        FakeSplashRun caseRun;
        caseRun.script = [&](FakeSplashRun& process) {
            plain = process.eventually(
                [] { return onScreen(5, 5) == kWhite && onScreen(24, 232) == kBarBackground; });
            process.onUiThread([&] { SDL_GetWindowSize(theWindow(), &size.w, &size.h); });
        };
        const int exitCode = caseRun.window.run();
        Launcher::Signatures::trustKeys({});
        EXPECT_EQ(exitCode, 2) << c.what;
        EXPECT_TRUE(plain) << c.what;
        EXPECT_EQ(size.w, 416) << c.what;
        EXPECT_EQ(size.h, 250) << c.what;
        EXPECT_TRUE(log.contains(c.reason)) << c.what;
    }
}

TEST_F(SplashWindowTest, APinnedBackgroundIsShownWhileDocumentsAreSigned) {
    writeBackground(600, 300);
    applyBackgroundPin(TestSupport::sha256Hex(fileBytes(resourceFolder() / "Launcher_bg.bmp")));
    trustDevelopmentKey();
    SDL_Rect size{};
    bool shown = false;
    runWith([&](FakeSplashRun& process) {
        shown = process.eventually([] { return onScreen(10, 10) == kLeftColour; });
        process.onUiThread([&] { SDL_GetWindowSize(theWindow(), &size.w, &size.h); });
    });
    Launcher::Signatures::trustKeys({});
    EXPECT_TRUE(shown);
    EXPECT_EQ(size.w, 600);
    EXPECT_EQ(size.h, 300);
}

}  // namespace
