#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "config/SignatureTimes.h"

// Update runs of the built launcher, one after another in one launcher folder, over game
// releases our publisher signed at chosen times, some with the player's clock years off: a
// signature older than the build is refused even where the folder remembers nothing, and no
// signing time or clock error keeps a later genuine release out.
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

constexpr char kGameManifest[] = "/prod/global/updates/vesk/app/game/app_game.json";
constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::int64_t kThreeYears = 3 * 365 * kDay;
constexpr std::uint64_t kYear2100 = 4102444800;

// What the CDN serves before a run: a game release published now, or one signed earlier and
// kept (a replay).
using Serve = std::function<void(Releases&)>;

Serve published(const std::string& version, const std::vector<std::string>& signing = {}) {
    return [=](Releases& releases) {
        releases.publish("app_game", version, releases / ("game-" + version), {}, signing);
    };
}

// Every signature of the CDN tree made again now, as an operator renews them.
Serve resigned() {
    return [](Releases& releases) { releases.run({"resign", "--tree", releases.cdn().string()}); };
}

fs::path manifestFile(const Releases& releases) {
    return releases.cdn() / fs::path(kGameManifest).relative_path();
}

// Keeps the manifest and signature being served under `name`.
Serve publishedAndKept(const std::string& version, const std::vector<std::string>& signing,
                       const std::string& name) {
    return [=](Releases& releases) {
        published(version, signing)(releases);
        for (const std::string suffix : {"", ".minisig"}) {
            fs::copy_file(manifestFile(releases).string() + suffix, releases / (name + suffix),
                          fs::copy_options::overwrite_existing);
        }
    };
}

Serve replayed(const std::string& name) {
    return [=](Releases& releases) {
        for (const std::string suffix : {"", ".minisig"}) {
            fs::copy_file(releases / (name + suffix), manifestFile(releases).string() + suffix,
                          fs::copy_options::overwrite_existing);
        }
    };
}

using Prepare = std::function<void(const fs::path& folder)>;

fs::path recordFile(const fs::path& folder) {
    return folder / "storage/signature_times";
}

const Prepare kAsItIs = [](const fs::path&) {};

struct LauncherRun {
    Serve serve;
    Prepare prepare;
    // How far the player's clock is off, in seconds.
    std::int64_t clockShift;
    // The game installed afterwards.
    std::string installed;
    // The start of the refusal's reason; "" when the manifest is accepted.
    std::string refused;
    // A text the run's log holds besides.
    std::string logged;
};

struct Case {
    const char* name;
    std::vector<LauncherRun> runs;
};

std::string text(std::uint64_t value) {
    return std::to_string(value);
}

std::vector<std::string> signedAt(std::uint64_t timestamp) {
    return {"--timestamp", text(timestamp)};
}

std::uint64_t floorTime() {
    return Launcher::Signatures::signatureFloor();
}

std::string beforeFloor() {
    return "older than this launcher's floor (" + text(floorTime() - 1) + " < " +
           text(floorTime()) + ")";
}

const std::string kVerified = std::string("signature verified : ") + kGameManifest;

// Runs each case in a launcher folder of its own, with the launcher and the app loader
// published now and game 1 installed.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        Releases releases;
        releases.serveWith(server);
        writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
        for (const std::string version : {"1", "2", "3"}) {
            writeGameRelease(releases / ("game-" + version), version);
        }
        releases.publishCurrentLauncher();
        releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
        LauncherFolder folder(server);
        install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            const LauncherRun& run = c.runs[i];
            SCOPED_TRACE("run " + std::to_string(i + 1));
            run.serve(releases);
            run.prepare(folder.path());
            fs::remove(folder / "app_loader_record.txt");
            auto environment = recordingAppLoader(folder);
            environment["SDL_VIDEODRIVER"] = "offscreen";
            if (run.clockShift != 0) {
                environment["LD_PRELOAD"] = SHIFTED_CLOCK_LIBRARY;
                environment["SHIFTED_CLOCK_SECONDS"] = std::to_string(run.clockShift);
                // Under the address sanitizer the preloaded library comes before its runtime.
                const char* asan = std::getenv("ASAN_OPTIONS");
                environment["ASAN_OPTIONS"] =
                    std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0";
            }
            const std::size_t logStart = folder.log().size();

            auto launcher = folder.start({}, environment);
            ASSERT_EQ(launcher->wait(), 2) << folder.log().substr(logStart);

            const std::string log = folder.log().substr(logStart);
            EXPECT_EQ(readText(folder / "Game/game.txt"), "game " + run.installed) << log;
            if (!run.logged.empty()) {
                EXPECT_NE(log.find(run.logged), std::string::npos) << log;
            }
            if (run.refused.empty()) {
                EXPECT_EQ(log.find("signature refused"), std::string::npos) << log;
                EXPECT_EQ(launcher->standardError(), "");
                EXPECT_TRUE(ProcessTest::awaitRecord(folder / "app_loader_record.txt").found);
            } else {
                EXPECT_NE(log.find(std::string("signature refused : ") + kGameManifest + " from " +
                                   server.url("/gc/static") + " : " + run.refused),
                          std::string::npos)
                    << log;
                EXPECT_NE(log.find(R"("LogName": "signature.refused")"), std::string::npos) << log;
                EXPECT_NE(log.find(R"("s@reason": ")" + run.refused), std::string::npos) << log;
                // The run ends with its failure; nothing was started.
                EXPECT_NE(launcher->standardError().find("Fatal error"), std::string::npos);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_FALSE(fs::exists(folder / "app_loader_record.txt"));
            }
            // No signing time ahead of the player's clock is remembered.
            EXPECT_EQ(readText(recordFile(folder.path())).find(text(kYear2100)), std::string::npos);
        }
    }
}

// Where the folder remembers nothing (fresh, lost, damaged), the build's floor still refuses
// what was signed before it.
TEST(SignatureTimesTest, TheFloorHoldsWithoutARecord) {
    const std::uint64_t floor = floorTime();
    const Prepare loseRecord = [](const fs::path& folder) { fs::remove(recordFile(folder)); };
    const Prepare truncateRecord = [](const fs::path& folder) {
        fs::resize_file(recordFile(folder), 6);
    };
    const Prepare overfillRecord = [](const fs::path& folder) {
        std::string text = readText(recordFile(folder));
        while (text.size() <= 64 * 1024) {
            text += "1 /padding\n";
        }
        writeFile(recordFile(folder), text);
    };
    runCases({
        {"fresh folder: signed before the build's floor, then signed again",
         {{published("2", signedAt(floor - 1)), kAsItIs, 0, "1", beforeFloor(), ""},
          {resigned(), kAsItIs, 0, "2", "", kVerified}}},
        {"lost record: an old release served again",
         {{published("2"), kAsItIs, 0, "2", "", ""},
          {published("1", signedAt(floor - 1)), loseRecord, 0, "2", beforeFloor(), ""}}},
        {"truncated record: an old release served again",
         {{published("2"), kAsItIs, 0, "2", "", ""},
          {published("1", signedAt(floor - 1)), truncateRecord, 0, "2", beforeFloor(), ""}}},
        {"oversized record: an old release served again",
         {{published("2"), kAsItIs, 0, "2", "", ""},
          {published("1", signedAt(floor - 1)), overfillRecord, 0, "2", beforeFloor(), ""}}},
    });
}

// A signing time far ahead, or a player's clock years off either way, never keeps a later
// genuine release out, and replays stay refused.
TEST(SignatureTimesTest, NoTimeAheadOrClockErrorHoldsBackLaterReleases) {
    const std::uint64_t now = TestSupport::nowSeconds();
    const Prepare rememberYear2100 = [](const fs::path& folder) {
        writeFile(recordFile(folder), text(kYear2100) + " " + kGameManifest + "\n");
    };
    const std::string notRemembered = std::string("signature time ") + text(kYear2100) + " of " +
                                      kGameManifest + " is ahead of this clock";
    runCases({
        {"a release signed for 2100, then the next release",
         {{published("2", {"--timestamp", text(kYear2100), "--force-timestamp"}), kAsItIs, 0, "2",
           "", notRemembered},
          {published("3"), kAsItIs, 0, "3", "", kVerified}}},
        {"a record of 2100 left by an older launcher",
         {{published("2"), rememberYear2100, 0, "2", "", kVerified}}},
        {"player clock three years behind",
         {{published("2", signedAt(now - 100)), kAsItIs, -kThreeYears, "2", "", kVerified},
          {published("3", signedAt(now - 50)), kAsItIs, -kThreeYears, "3", "", kVerified},
          {published("1", signedAt(floorTime() - 1)), kAsItIs, -kThreeYears, "3", beforeFloor(),
           ""}}},
        {"player clock three years ahead",
         {{publishedAndKept("2", signedAt(now - 100), "release-2"), kAsItIs, kThreeYears, "2", "",
           kVerified},
          {published("3", signedAt(now - 50)), kAsItIs, kThreeYears, "3", "", kVerified},
          {replayed("release-2"), kAsItIs, kThreeYears, "3",
           "older than the accepted signature (" + text(now - 100) + " < " + text(now - 50) + ")",
           ""}}},
    });
}

// A signature past its end of validity (the portal's document, signed now, proves it) is
// refused until the release is signed again.
TEST(SignatureTimesTest, AnExpiredSignatureIsRefusedUntilSignedAgain) {
    const std::uint64_t now = TestSupport::nowSeconds();
    runCases({
        {"expired signature, then signed again",
         {{published("2",
                     {"--timestamp", text(now - 20 * kDay), "--sign-valid-for", text(10 * kDay)}),
           kAsItIs, 0, "1", "expired at " + text(now - 10 * kDay), ""},
          {resigned(), kAsItIs, 0, "2", "", kVerified}}},
    });
}

}  // namespace
