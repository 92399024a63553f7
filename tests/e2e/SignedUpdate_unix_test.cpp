/*
 * Runs the built launcher against a local HTTP server that serves releases signed by our
 * publisher, and checks which game version ends up installed. Each case gets a fresh server,
 * release tree and launcher folder. Loader 1.0.0 and games 1 and 2 are published first, then the
 * case alters the CDN tree, then game 1 is installed and the launcher is started. Only an accepted
 * manifest with a matching payload may replace game 1 with game 2.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"

// A whole update run of the built launcher over releases our publisher signed: what reaches
// the installation depends on the game manifest's signature and on the payload matching the
// digest the signed manifest pins.
namespace {

namespace fs = std::filesystem;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::recordingAppLoader;
using ReleaseTest::install;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;
using TestSupport::TestHttpServer;

// An absolute path, so manifestFile takes its relative_path; appending an absolute path with /
// would replace cdn() instead of extending it.
constexpr char kGameManifest[] = "/prod/global/updates/vesk/app/game/app_game.json";

struct Case {
    const char* name;
    // Changes the published CDN tree after publishing (the cdn folder is given).
    std::function<void(const Releases&)> change;
    // Whether game 2 replaces game 1 in the installation; when false, game 1 must remain.
    bool installed;
    // A text the launcher's log holds.
    std::string logged;
};

fs::path manifestFile(const Releases& releases) {
    return releases.cdn() / fs::path(kGameManifest).relative_path();
}

TEST(SignedUpdateTest, OnlyWhatTheSignedManifestPinsIsInstalled) {
    const Case cases[] = {
        {"signed by the publisher", [](const Releases&) {}, true,
         std::string("signature verified : ") + kGameManifest},
        {"signed again by the minisign tool",
         [](const Releases& releases) {
             const fs::path manifest = manifestFile(releases);
             // The publisher's signature is deleted so that the tool's output is the only
             // signature at that path.
             fs::remove(manifest.string() + ".minisig");
             // The trusted comment holds the current time and the manifest's published path, and
             // the output is discarded, so only the exit code is checked.
             const std::string command =
                 std::string("minisign -S -s '") + LAUNCHER_DEV_SIGNING_KEY + "' -m '" +
                 manifest.string() +
                 "' -t 'timestamp:" + std::to_string(TestSupport::nowSeconds()) +
                 " file:" + kGameManifest + "' >/dev/null 2>&1";
             ASSERT_EQ(std::system(command.c_str()), 0);
         },
         true, std::string("signature verified : ") + kGameManifest},
        {"manifest changed after signing",
         [](const Releases& releases) {
             std::string text = readText(manifestFile(releases));
             // One space after the first brace keeps the JSON valid and its meaning unchanged, so
             // only the signature check can catch the edit.
             text.insert(text.find('{') + 1, " ");
             writeFile(manifestFile(releases), text);
         },
         false, std::string("signature refused : ") + kGameManifest + " from http://127.0.0.1:"},
        {"payload does not match its SHA-256",
         [](const Releases& releases) {
             // Dropping the length of the "/gc/static/" prefix from the published path gives the
             // archive's place under cdn().
             const std::string archive =
                 releases.publishedPath("2", ".zip").substr(std::string("/gc/static/").size());
             std::string bytes = readText(releases.cdn() / archive);
             // Flipping the lowest bit of the middle byte keeps the size but changes the digest.
             bytes[bytes.size() / 2] ^= 0x01;
             writeFile(releases.cdn() / archive, bytes);
         },
         false, "CHECKSUM_MISMATCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        Releases releases;
        releases.serveWith(server);
        writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
        writeGameRelease(releases / "game-1", "1");
        writeGameRelease(releases / "game-2", "2");
        releases.publishCurrentLauncher();
        releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
        releases.publish("app_game", "1", releases / "game-1");
        releases.publish("app_game", "2", releases / "game-2");
        // Runs after every publish and before the launcher folder exists, so the launcher only
        // ever sees the altered tree.
        c.change(releases);
        LauncherFolder folder(server);
        install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

        auto environment = recordingAppLoader(folder);
        environment["SDL_VIDEODRIVER"] = "offscreen";
        auto launcher = folder.start({}, environment);
        // Exit code 2 is expected both when the update is accepted and when it is refused.
        ASSERT_EQ(launcher->wait(), 2) << folder.log();

        const std::string log = folder.log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(readText(folder / "Game/game.txt"), c.installed ? "game 2" : "game 1");
        EXPECT_NE(
            readText(folder / "Game/app_game_version.json").find(c.installed ? "\"2\"" : "\"1\""),
            std::string::npos);
        if (c.installed) {
            EXPECT_EQ(launcher->standardError(), "");
            EXPECT_TRUE(ProcessTest::awaitRecord(folder / "app_loader_record.txt").found);
        } else {
            // The run ends with its failure; nothing was started.
            EXPECT_NE(launcher->standardError().find("Fatal error"), std::string::npos);
            // Gives an app loader that started late time to write its record before its absence is
            // checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(fs::exists(folder / "app_loader_record.txt"));
        }
    }
}

}  // namespace
