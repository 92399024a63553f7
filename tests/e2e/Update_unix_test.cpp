/*
 * Runs the built launcher as a child process against a local test server that holds releases
 * published into a Releases tree. Each test publishes versions, prepares a LauncherFolder that
 * points at the server, optionally installs older versions into it, starts the launcher and waits
 * for its exit code. It then checks the paths the server was asked for, the installed files and
 * version records, and the launcher's log. Each iteration gets its own server, releases and
 * folder, so no state carries between runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "update/InstalledFileStamps.h"

// The built launcher updating a real installation from releases published by our publisher
// and served by the test server: the whole run up to the app loader's start, the update of
// the launcher itself, and a close request while a download hangs.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProcessTest::AppLoaderRecord;
using ProcessTest::awaitRecord;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::recordingAppLoader;
using ProcessTest::Started;
using ReleaseTest::builtPatchLibrary;
using ReleaseTest::install;
using ReleaseTest::kLauncherVersion;
using ReleaseTest::makeExecutable;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

// The 4096-byte body carries the StallBeforeBody fault. The third test serves the game archive
// with it, so the transfer is still open when the signal is sent.
Answer stalled() {
    Answer answer = Answer::ok(std::string(4096, 'x'));
    answer.fault = TestSupport::Fault::StallBeforeBody;
    return answer;
}

// Scans every request the server logged for an exact path match, so a differently prefixed path
// does not count; an empty log gives false.
bool requested(const TestHttpServer& server, const std::string& path) {
    for (const auto& request : server.requests()) {
        if (request.path == path) {
            return true;
        }
    }
    return false;
}

// The installation starts at loader 1.0.0 and game 1. The server offers loader 1.1.0 with a
// difference file from 1.0.0, and game 2 with only its full archive.
TEST(UpdateRunTest, PatchesTheAppLoaderRenewsTheGameAndStartsTheAppLoader) {
    TestHttpServer server;
    Releases releases;
    releases.serveWith(server);
    writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    writeLoaderRelease(releases / "loader-1.1.0", "1.1.0");
    writeGameRelease(releases / "game-1", "1");
    writeGameRelease(releases / "game-2", "2");
    releases.publishCurrentLauncher();
    releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
    // The extra argument, "1.0.0=<folder>", names the base release, which is what makes the
    // from-1.0.0.patch file published below 1.1.0.
    releases.publish("app_loader", "1.1.0", releases / "loader-1.1.0",
                     {"1.0.0=" + (releases / "loader-1.0.0").string()});
    releases.publish("app_game", "1", releases / "game-1");
    releases.publish("app_game", "2", releases / "game-2");
    LauncherFolder folder(server);
    install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

    auto environment = recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";
    auto launcher = folder.start({}, environment);
    // All three tests expect exit code 2 from a run that hands over or is cancelled. ASSERT stops
    // here, so the checks below never inspect a failed run.
    ASSERT_EQ(launcher->wait(), 2) << folder.log();
    EXPECT_EQ(launcher->standardError(), "");

    // The app loader came as a difference file, the game as its full archive.
    EXPECT_TRUE(requested(server, releases.publishedPath("1.1.0", "from-1.0.0.patch")));
    EXPECT_FALSE(requested(server, releases.publishedPath("1.1.0", ".zip")));
    EXPECT_TRUE(requested(server, releases.publishedPath("2", ".zip")));
    EXPECT_EQ(readText(folder / "Loader/loader.dat"), "loader 1.1.0");
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 2");
    EXPECT_TRUE(fs::exists(folder / "Game/data/map-2.map"));
    // The old game's file must be gone, not just joined by the new one: the game is replaced, not
    // overlaid.
    EXPECT_FALSE(fs::exists(folder / "Game/data/map-1.map"));
    EXPECT_NE(readText(folder / "storage/app_loader_version.json").find("\"1.1.0\""),
              std::string::npos);
    EXPECT_NE(readText(folder / "Game/app_game_version.json").find("\"2\""), std::string::npos);

    // The record holds the arguments, environment and working directory the app loader was started
    // with.
    const AppLoaderRecord record = awaitRecord(folder / "app_loader_record.txt");
    EXPECT_EQ(record.arguments,
              (std::vector<std::string>{"env=live", "brand=VQX", "clientId=VQX", "lang=en",
                                        "brandName=VQX", "pathId=VQX", "arch=unified"}));
    // The "<unset>" fallback turns a missing variable into a readable mismatch instead of an
    // exception from at().
    EXPECT_EQ(record.environment.count("QZ_ENV_LAUNCHER_VERSION")
                  ? record.environment.at("QZ_ENV_LAUNCHER_VERSION")
                  : "<unset>",
              kLauncherVersion);
    EXPECT_EQ(record.workingDirectory, (folder / "Loader").string());
    const std::string log = folder.log();
    EXPECT_NE(log.find("setPatchResult SUCCESS"), std::string::npos) << log;

    // What each install wrote is written down, and none of it is suspect right after.
    for (const char* target : {"Loader", "Game"}) {
        SCOPED_TRACE(target);
        // Each target has its own stamps file in storage: app_game.stamps for Game,
        // app_loader.stamps for Loader. stampSuspects lists installed files that disagree with it,
        // so an empty list means none does.
        const fs::path record =
            folder / (std::string("storage/") +
                      (std::string(target) == "Game" ? "app_game" : "app_loader") + ".stamps");
        EXPECT_EQ(Launcher::stampSuspects((folder / target).wstring(), record.wstring()),
                  std::vector<std::string>{});
    }
    // The game's stamps hold a line ending in " data/map-2.map", so the newly installed file was
    // recorded.
    EXPECT_NE(readText(folder / "storage/app_game.stamps").find(" data/map-2.map\n"),
              std::string::npos);
}

// Only a launcher release is published here. Its launcher.exe is a shell script that writes its
// arguments next to itself.
TEST(UpdateRunTest, ANewLauncherReplacesTheRunningOneAndIsStartedWithRerun) {
    TestHttpServer server;
    Releases releases;
    releases.serveWith(server);
    // The next launcher: a program that notes how it was started.
    const fs::path next = releases / "launcher-next";
    writeFile(next / "launcher.exe",
              "#!/bin/sh\necho \"started with: $*\" > \"$(dirname \"$0\")/relaunched.txt\"\n");
    makeExecutable(next / "launcher.exe");
    fs::copy_file(builtPatchLibrary(), next / "libexpapply.so");
    releases.publish("launcher", "0.0.0.277", next);
    LauncherFolder folder(server);
    fs::copy_file(builtPatchLibrary(), folder / "libexpapply.so");

    auto launcher = folder.start({}, {{"SDL_VIDEODRIVER", "offscreen"}});
    EXPECT_EQ(launcher->wait(), 2) << folder.log();

    // The replacement is started by the old launcher, so its note may appear after wait() returns;
    // this polls up to 500 × 20 ms = 10 s.
    for (int i = 0; i < 500 && !fs::exists(folder / "relaunched.txt"); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(readText(folder / "relaunched.txt"), "started with: rerun\n") << folder.log();
    // EXPECT_TRUE on == keeps file contents out of the failure message.
    EXPECT_TRUE(readText(folder / "launcher.exe") == readText(next / "launcher.exe"));
}

// A close request: the window manager's, or a terminating signal, which the window treats the
// same way. The run ends as cancelled by the user while a download hangs.
TEST(UpdateRunTest, ACloseRequestCancelsAHangingDownload) {
    // Both signals run the same scenario on fresh objects.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        TestHttpServer server;
        Releases releases;
        releases.serveWith(server);
        writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
        writeGameRelease(releases / "game-1", "1");
        writeGameRelease(releases / "game-2", "2");
        releases.publishCurrentLauncher();
        releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
        releases.publish("app_game", "2", releases / "game-2");
        const std::string archive = releases.publishedPath("2", ".zip");
        // Game 2's archive is the only answer that hangs; everything else is served from the
        // releases tree.
        server.answer(archive, stalled());
        LauncherFolder folder(server);
        install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

        auto environment = recordingAppLoader(folder);
        environment["SDL_VIDEODRIVER"] = "offscreen";
        auto launcher = folder.start({}, environment);
        // Polls up to 3000 × 20 ms = 60 s for the archive request. The extra 200 ms below passes
        // before the signal.
        for (int i = 0; i < 3000 && !requested(server, archive); ++i) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(requested(server, archive)) << folder.log();
        std::this_thread::sleep_for(200ms);
        ::kill(launcher->pid(), signal);

        // The transfer is cut at once; the limit only keeps a broken build from hanging here.
        EXPECT_EQ(launcher->wait(90s), 2);
        const std::string log = folder.log();
        // The exit event's record: its result is the first one after its name.
        const std::size_t exitEvent = log.find("\"launcher.exit\"");
        ASSERT_NE(exitEvent, std::string::npos) << log;
        const std::size_t result = log.find("\"s@result\": ", exitEvent);
        // 26 is the length of "s@result": "USERCANCELED" with its quotes, so the comparison covers
        // exactly that member. A missing result fails instead of reading out of range.
        const bool exitEventCancelled =
            result != std::string::npos &&
            log.compare(result, 26, "\"s@result\": \"USERCANCELED\"") == 0;
        EXPECT_TRUE(exitEventCancelled) << log;
        // A cancelled run leaves game 1 in place and never starts the app loader, so no record
        // file exists.
        EXPECT_EQ(readText(folder / "Game/game.txt"), "game 1");
        EXPECT_FALSE(fs::exists(folder / "app_loader_record.txt"));
    }
}

}  // namespace
