#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "support/SignedDocuments.h"

// The built launcher over releases that are wrong somewhere: a mirror whose copy of a payload
// differs from what the signed manifest pins, and a launcher release whose executable still
// reports the version it replaces. Each run still ends with the game installed and the app
// loader started.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProcessTest::awaitRecord;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::recordingAppLoader;
using ReleaseTest::builtPatchLibrary;
using ReleaseTest::install;
using ReleaseTest::kLauncherVersion;
using ReleaseTest::Releases;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + fragment.size())) {
        ++count;
    }
    return count;
}

// The first line of `text` holding `fragment`, without its line end; "" when none does.
std::string lineWith(const std::string& text, const std::string& fragment) {
    const std::size_t at = text.find(fragment);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start =
        text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The loader 1.0.0 and the game 1 installed; the game 2 published beside them.
void publishLoaderAndGames(Releases& releases) {
    writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    writeGameRelease(releases / "game-1", "1");
    writeGameRelease(releases / "game-2", "2");
    releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
    releases.publish("app_game", "1", releases / "game-1");
    releases.publish("app_game", "2", releases / "game-2");
}

TEST(FaultyReleaseTest, APayloadDamagedOnTheFirstMirrorIsTakenFromTheNext) {
    TestHttpServer good;
    TestHttpServer mirror;
    Releases releases;
    releases.serveWith(good);
    releases.publishCurrentLauncher();
    publishLoaderAndGames(releases);
    // The first cdn base serves the same tree, but its game archive has one bit flipped.
    mirror.serveDirectory(releases.cdn(), "/gc/static");
    const std::string archive = releases.publishedPath("2", ".zip");
    std::string damaged =
        readText(releases.cdn() / archive.substr(std::string("/gc/static/").size()));
    damaged[damaged.size() / 2] ^= 0x01;
    mirror.answer(archive, Answer::ok(damaged));
    std::string urlConfig = releases.urlConfigFor(good.baseUrl());
    const std::size_t list = urlConfig.find('[', urlConfig.find("\"cdn\""));
    ASSERT_NE(list, std::string::npos);
    urlConfig.insert(list + 1, "\"" + mirror.baseUrl() + "/gc/static\",");
    TestSupport::answerSignedUrlConfig(good, urlConfig);
    LauncherFolder folder(good);
    install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

    auto environment = recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";
    auto launcher = folder.start({}, environment);
    ASSERT_EQ(launcher->wait(), 2) << folder.log();

    const std::string log = folder.log();
    EXPECT_EQ(occurrences(log, "checksum mismatch (sha256) expected "), 1u) << log;
    const std::string mismatch = lineWith(log, "checksum mismatch (sha256) expected ");
    EXPECT_EQ(mismatch.substr(mismatch.rfind(" : ") + 3), mirror.url(archive)) << log;
    EXPECT_NE(log.find("try to download url : " + good.url(archive)), std::string::npos) << log;
    EXPECT_NE(log.find("\"s@url\": \"" + mirror.url(archive) + "\""), std::string::npos) << log;
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 2");
    EXPECT_NE(readText(folder / "Game/app_game_version.json").find("\"2\""), std::string::npos);
    EXPECT_EQ(launcher->standardError(), "");
    EXPECT_TRUE(awaitRecord(folder / "app_loader_record.txt").found);
}

// The launcher release names 0.0.0.277 but holds the launcher built as 0.0.0.276. The first
// launcher installs it and starts it again; that one sees it still is 0.0.0.276, says so, and
// goes on instead of updating itself once more.
TEST(FaultyReleaseTest, ALauncherReleaseThatKeepsTheOldVersionIsInstalledOnlyOnce) {
    TestHttpServer server;
    Releases releases;
    releases.serveWith(server);
    const fs::path mislabelled = releases / "launcher-mislabelled";
    fs::create_directories(mislabelled);
    fs::copy_file(LAUNCHER_EXE_PATH, mislabelled / "launcher.exe");
    fs::copy_file(builtPatchLibrary(), mislabelled / "libexpapply.so");
    releases.publish("launcher", "0.0.0.277", mislabelled);
    publishLoaderAndGames(releases);
    const std::string launcherArchive = releases.publishedPath("0.0.0.277", ".zip");
    LauncherFolder folder(server);
    install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

    auto environment = recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";
    auto launcher = folder.start({}, environment);
    EXPECT_EQ(launcher->wait(), 2) << folder.log();
    // The relaunched launcher is not a child of the test: its end shows in the shared log.
    EXPECT_TRUE(awaitRecord(folder / "app_loader_record.txt").found) << folder.log();
    for (int i = 0; i < 500 && occurrences(folder.log(), "\"launcher.exit\"") < 2; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms);

    const std::string log = folder.log();
    EXPECT_EQ(occurrences(log, "\"launcher.exit\""), 2u) << log;
    EXPECT_EQ(occurrences(log, std::string("launcher still reports ") + kLauncherVersion +
                                   " after updating to 0.0.0.277"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "\"SELF_UPDATE_UNCHANGED\""), 1u) << log;
    EXPECT_EQ(server.requestsFor(launcherArchive).size(), 1u);
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 2");
    EXPECT_NE(readText(folder / "Game/app_game_version.json").find("\"2\""), std::string::npos);
}

}  // namespace
