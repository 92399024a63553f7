#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "config/UserFolders.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "ui/SplashState.h"
#include "unit/ui/SplashColours.h"
#include "unit/ui/SplashTestSupport_unix.h"
#include "util/Text.h"

extern char** environ;

// The splash window on a real X server (Xvfb) through SDL's x11 driver, checked on a
// screenshot of the whole screen taken by xwd.
namespace {

using SplashTest::FakeSplashRun;
using SplashTest::Rgb;

using namespace SplashTest::Colours;

std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Sets environment variables for the life of the object, then puts the old values back.
class EnvironmentScope {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~EnvironmentScope() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        saved.emplace_back(name,
                           value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// An Xvfb server on a display it picks itself among the free ones; stopped with the object.
class VirtualScreen {
public:
    explicit VirtualScreen(const std::filesystem::path& program) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        constexpr int kDisplayFd = 3;
        if (ready[1] == kDisplayFd) {
            // Moved away, or the copy onto itself would keep it closed on exec.
            const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, kDisplayFd + 1);
            ::close(ready[1]);
            ready[1] = moved;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], kDisplayFd);
        std::vector<std::string> texts = {program.string(), "-displayfd", "3",  "-screen", "0",
                                          "1024x768x24",    "-nolisten",  "tcp"};
        std::vector<char*> argv;
        for (std::string& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) {
            pid = 0;
            ::close(ready[0]);
            return;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        while (::poll(&wait, 1, 20000) > 0) {
            char c = 0;
            if (::read(ready[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(ready[0]);
        if (!number.empty()) {
            display = ":" + number;
        }
    }
    ~VirtualScreen() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    std::string display;

private:
    pid_t pid = 0;
};

// A screenshot in X's window dump format, true-colour pixels only.
class WindowDump {
public:
    explicit WindowDump(const std::string& bytes) : bytes(bytes) {
        if (bytes.size() < kHeaderFields * 4) {
            return;
        }
        const std::uint32_t headerSize = field(0);
        const std::uint32_t format = field(2);
        width = static_cast<int>(field(4));
        height = static_cast<int>(field(5));
        littleEndian = field(7) == 0;
        bitsPerPixel = field(11);
        bytesPerLine = field(12);
        redMask = field(14);
        greenMask = field(15);
        blueMask = field(16);
        const std::uint32_t colours = field(19);
        pixelsAt = static_cast<std::size_t>(headerSize) + colours * 12u;
        const bool zPixmap = format == 2;
        valid = zPixmap && (bitsPerPixel == 32 || bitsPerPixel == 24) &&
                pixelsAt + static_cast<std::size_t>(bytesPerLine) * height <= bytes.size();
    }

    bool valid = false;
    int width = 0;
    int height = 0;

    Rgb at(int x, int y) const {
        if (!valid || x < 0 || y < 0 || x >= width || y >= height) {
            return {-1, -1, -1};
        }
        const std::size_t offset =
            pixelsAt + static_cast<std::size_t>(y) * bytesPerLine + x * (bitsPerPixel / 8);
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < bitsPerPixel / 8; ++i) {
            const std::uint32_t byte = static_cast<std::uint8_t>(bytes[offset + i]);
            value |= littleEndian ? byte << (8 * i) : byte << (8 * (bitsPerPixel / 8 - 1 - i));
        }
        return {channel(value, redMask), channel(value, greenMask), channel(value, blueMask)};
    }

private:
    static constexpr std::size_t kHeaderFields = 25;

    // Header fields are 32-bit big-endian numbers.
    std::uint32_t field(std::size_t index) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<std::uint8_t>(bytes[index * 4 + i]);
        }
        return value;
    }

    static int channel(std::uint32_t value, std::uint32_t mask) {
        if (mask == 0) {
            return 0;
        }
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) {
            ++shift;
        }
        return static_cast<int>((value & mask) >> shift);
    }

    std::string bytes;
    std::size_t pixelsAt = 0;
    bool littleEndian = true;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
};

TEST(SplashScreenshotTest, BarAndCrossAppearOnAnXServer) {
    const auto xvfb = findProgram("Xvfb");
    const auto xwd = findProgram("xwd");
    if (!xvfb || !xwd) {
        GTEST_SKIP() << "needs Xvfb and xwd (packages xvfb and x11-apps)";
    }
    VirtualScreen screen(*xvfb);
    ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";

    LauncherTest::ScratchFolder dataHome("splash-screenshot");
    EnvironmentScope environment;
    environment.set("XDG_DATA_HOME", dataHome.path().string());
    environment.set("DISPLAY", screen.display);
    environment.set("SDL_VIDEODRIVER", "x11");
    environment.set("LAUNCHER_NO_MESSAGE_BOX", "1");
    environment.unset("CF_LAUNCH_FROM_LOADER");
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        // A bare X server has no session bus. Without an address SDL's D-Bus library would
        // try to start one through the display, and keeps memory from that it never frees.
        environment.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    const std::filesystem::path resources(WideToUtf8(Launcher::resourceDirectory()));
    // The folder is fixed on first use; never put the picture into a real user's folder.
    ASSERT_EQ(resources.string().rfind(dataHome.path().string(), 0), 0u)
        << "the resource folder was fixed earlier in this process: " << resources;
    SplashTest::writePicture(resources / "Launcher_bg.bmp", 416, 250, kLeftColour, kRightColour);

    struct Probe {
        int x, y;
        Rgb colour;
    };
    // Window coordinates: bar (24, 232, 368, 5) half filled, cross in [391, 401) x [10, 20).
    const std::vector<Probe> probes = {
        {24, 232, kBar},
        {207, 236, kBar},
        {208, 234, kBarBackground},
        {391, 236, kBarBackground},
        {23, 234, kLeftColour},
        {396, 15, kWhite},
        {393, 12, kWhite},
        {399, 11, kWhite},
        {396, 11, kRightColour},
        {100, 100, kLeftColour},
        {300, 100, kRightColour},
    };

    FakeSplashRun run;
    SDL_Point origin{};
    std::vector<std::string> mismatches;
    run.script = [&](FakeSplashRun& process) {
        process.postProgress(0.5f);
        process.onUiThread(
            [&] { SDL_GetWindowPosition(SplashTest::theWindow(), &origin.x, &origin.y); });
        // The server draws asynchronously: look again until the picture is complete.
        const auto deadline = std::chrono::steady_clock::now() + SplashTest::kPatience;
        do {
            const LauncherTest::ChildRun shot = LauncherTest::runChild(
                *xwd, {"-root", "-silent", "-display", screen.display}, dataHome.path(), {});
            const WindowDump dump(shot.standardOutput);
            mismatches.clear();
            if (!dump.valid) {
                mismatches.push_back("xwd gave no readable screenshot");
            }
            for (const Probe& probe : probes) {
                const Rgb seen = dump.at(origin.x + probe.x, origin.y + probe.y);
                if (!(seen == probe.colour)) {
                    std::ostringstream text;
                    text << "at " << probe.x << "," << probe.y << ": " << seen << " instead of "
                         << probe.colour;
                    mismatches.push_back(text.str());
                }
            }
            if (mismatches.empty()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
    };
    EXPECT_EQ(run.window.run(), 2);
    // Centred on a 1024 x 768 screen with no panels.
    EXPECT_EQ(origin.x, (1024 - 416) / 2);
    EXPECT_EQ(origin.y, (768 - 250) / 2);
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
}

// A fatal error whose message box cannot be made stays readable in the splash window for
// the notice time, then the run ends as it would have after the box.
struct NoticeCase {
    const char* name;
    // fontconfig is given a configuration naming no font folder at all.
    bool noFonts;
};

class FatalNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

// A bare Xvfb has no core X fonts, so SDL's message box genuinely cannot be made there.
TEST_P(FatalNoticeTest, AFatalErrorWithoutAMessageBoxIsShownInTheWindow) {
    const NoticeCase& param = GetParam();
    const auto xvfb = findProgram("Xvfb");
    const auto xwd = findProgram("xwd");
    if (!xvfb || !xwd) {
        GTEST_SKIP() << "needs Xvfb and xwd (packages xvfb and x11-apps)";
    }
    VirtualScreen screen(*xvfb);
    ASSERT_FALSE(screen.display.empty()) << "Xvfb did not start";

    // Nothing listens on port 1: no server answers.
    ProcessTest::LauncherFolder folder("http://127.0.0.1:1", "http://127.0.0.1:1");
    ProcessTest::Environment environment;
    if (param.noFonts) {
        // Well-formed but naming no font folder; an unreadable one would bring the built-in
        // defaults back.
        folder.scratch().write("fonts.conf",
                               "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        environment["FONTCONFIG_FILE"] = (folder / "fonts.conf").string();
    }
    environment["DISPLAY"] = screen.display;
    environment["SDL_VIDEODRIVER"] = "x11";
    environment["LAUNCHER_TEST_NOTICE_MS"] = "4000";
    environment["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    const auto started = std::chrono::steady_clock::now();
    auto launcher = folder.start({}, environment);

    // The window has no picture: it is the white area of the screen (the root is black), and
    // nothing in the plain splash is black, so black pixels inside it are the notice's text.
    int textPixels = 0;
    const auto deadline = started + std::chrono::seconds(20);
    while (textPixels == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (folder.log().find("splash window : error shown in the window") == std::string::npos) {
            continue;
        }
        const LauncherTest::ChildRun shot = LauncherTest::runChild(
            *xwd, {"-root", "-silent", "-display", screen.display}, folder.path(), {});
        const WindowDump dump(shot.standardOutput);
        int left = dump.width, top = dump.height, right = -1, bottom = -1;
        for (int y = 0; y < dump.height; ++y) {
            for (int x = 0; x < dump.width; ++x) {
                if (dump.at(x, y) == kWhite) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x);
                    bottom = std::max(bottom, y);
                }
            }
        }
        for (int y = top + 1; y < bottom; ++y) {
            for (int x = left + 1; x < right; ++x) {
                if (dump.at(x, y) == Rgb{0, 0, 0}) {
                    ++textPixels;
                }
            }
        }
    }
    const int code = launcher->wait(std::chrono::seconds(60));
    const auto lasted = std::chrono::steady_clock::now() - started;

    const std::string log = folder.log();
    // Enough dark pixels for a line of text, not just a stray dot.
    EXPECT_GT(textPixels, 200) << log;
    EXPECT_EQ(code, 2) << log;
    // The run ends in a fatal error (which one depends on how far a bare folder gets).
    const std::size_t resultAt = log.find("setPatchResult ");
    ASSERT_NE(resultAt, std::string::npos) << log;
    const std::size_t nameAt = resultAt + std::string("setPatchResult ").size();
    const std::string result = log.substr(nameAt, log.find('\n', nameAt) - nameAt);
    EXPECT_NE(result, "SUCCESS");
    EXPECT_NE(log.find("splash window : error shown in the window"), std::string::npos) << log;
    // Without a font the text is in the built-in pixel font.
    EXPECT_EQ(log.find("splash window : no font for") != std::string::npos, param.noFonts) << log;
    EXPECT_NE(launcher->standardError().find("Error: Fatal error " + result), std::string::npos)
        << launcher->standardError();
    // Held for the notice time, then closed without anyone touching it.
    EXPECT_GE(lasted, std::chrono::milliseconds(4000));
    EXPECT_LT(lasted, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Fonts, FatalNoticeTest,
                         ::testing::Values(NoticeCase{"no font installed", true},
                                           NoticeCase{"system fonts", false}),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
