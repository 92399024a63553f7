/*
 * Runs the built launcher end to end to repair a game installation from release 3, which each test
 * publishes and the local test HTTP server serves. The fixture writes and publishes the release
 * and keeps the archive's served path. installGame copies the release into a launcher folder,
 * together with a signed URL configuration and a version file. Helpers damage the installed copy,
 * snapshot write times and compare the installed files with the release. Each test can then check
 * which files the launcher rewrote, what it fetched by range, and the JSON report it writes to
 * launcher-1.out. For normal starts, recordFileStamps writes the stamps and stampSuspects later
 * lists the files that differ from them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "support/SignedDocuments.h"
#include "update/InstalledFileStamps.h"
#include "util/Text.h"

// The built launcher repairing a game installation from the release published by our
// publisher (its full archive, its signed file list and manifest) served by the test server:
// on demand ("repairAppGame") and at a normal start, when the stamps written after the
// install show changed files.
namespace {

namespace fs = std::filesystem;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using TestSupport::Answer;
using TestSupport::RecordedRequest;
using TestSupport::TestHttpServer;

// The signed file list of release 3's full archive; tests that expect no repair check that it was
// never requested.
const std::string kList = "/gc/static/prod/global/updates/vesk/app/game/3/full.zip.files.json";

// The release: small files and two of 3 MiB that do not compress, in folders.
void writeGame(const fs::path& folder) {
    writeFile(folder / "game.txt", "game 3");
    for (const char* name : {"data/big.pak", "data/other.pak"}) {
        std::string bytes(3 * 1024 * 1024, '\0');
        // Seeding from the character after "data/" ('b' for big.pak, 'o' for other.pak) gives the
        // two paks different contents.
        std::uint64_t state = name[5];
        for (char& byte : bytes) {
            // A 64-bit linear congruential step whose top byte becomes the next byte, so the data
            // has no pattern to compress. Each pak therefore stays about 3 MiB inside the zip, and
            // the fetched byte counts checked later depend on this.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<char>(state >> 56);
        }
        writeFile(folder / name, bytes);
    }
    writeFile(folder / "data/maps/one.map", "map one");
}

// Overwrites bytes 1048576 to 2097151 with zeros in place: opening with in and out keeps the rest
// of the file, so a 3 MiB pak stays 3 MiB but is damaged.
void zeroMiB(const fs::path& file) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(1024 * 1024);
    const std::string zeros(1024 * 1024, '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// Damages one file and deletes another of an installed game.
void damage(const fs::path& game) {
    zeroMiB(game / "data/big.pak");
    fs::remove(game / "data/maps/one.map");
}

// Maps each regular file's path, relative to the game folder with forward slashes, to its last
// write time; folders are skipped. Comparing two snapshots shows which files were rewritten.
std::map<std::string, fs::file_time_type> timesOf(const fs::path& game) {
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(game)) {
        if (entry.is_regular_file()) {
            times[fs::relative(entry.path(), game).generic_string()] = entry.last_write_time();
        }
    }
    return times;
}

// Walks only the release's files, so extra files in the installed folder, such as a player's mod
// or the version file, cannot fail the check.
void expectReleaseFiles(const fs::path& game, const fs::path& release) {
    for (const auto& entry : fs::recursive_directory_iterator(release)) {
        if (entry.is_regular_file()) {
            const fs::path relative = fs::relative(entry.path(), release);
            EXPECT_TRUE(readText(game / relative) == readText(entry.path()))
                << relative << " differs from the release";
        }
    }
}

// Collects a JSON array of strings in order; GetArray and GetString assert on other types, so the
// report's shape is checked as well.
std::vector<std::string> texts(const rapidjson::Value& array) {
    std::vector<std::string> values;
    for (const auto& value : array.GetArray()) {
        values.emplace_back(value.GetString());
    }
    return values;
}

// A release and a launcher folder with that release installed, served by the test server.
class RepairTest : public ::testing::Test {
protected:
    // Every test starts with release 3 written and published as app_game; archive is the served
    // path of its full zip, used to filter requests and to override answers.
    void SetUp() override {
        writeGame(releases / "game-3");
        releases.publish("app_game", "3", releases / "game-3");
        archive = releases.publishedPath("3", ".zip");
    }

    // The launcher folder with the game installed at `version`, the URL configuration saved as
    // a portal would have given it.
    void installGame(LauncherFolder& folder, const std::string& version) {
        const std::string urlConfig = releases.urlConfigFor(server.baseUrl());
        // The configuration is stored scrambled, next to a signature over its plain text, so the
        // launcher reads the test server's URLs from it.
        writeFile(folder / "storage/.config/url_config.json", ScrambleText(urlConfig));
        writeFile(folder / "storage/.config/url_config.json.minisig",
                  TestSupport::savedUrlConfigSignature(urlConfig));
        // Always copies release 3's files; only the version file names `version`, which lets a
        // test claim an older installation over current files.
        fs::copy(releases / "game-3", folder / "Game", fs::copy_options::recursive);
        writeFile(folder / "Game/app_game_version.json",
                  R"({"update":{"name":"app_game","version":")" + version + R"("}})");
    }

    std::vector<RecordedRequest> archiveRequests() const { return server.requestsFor(archive); }

    TestHttpServer server;
    Releases releases;
    std::string archive;
};

TEST_F(RepairTest, RepairAppGameFetchesOnlyTheBrokenEntriesAndLeavesTheRestAlone) {
    server.serveDirectory(releases.cdn(), "/gc/static");
    LauncherFolder folder(server);
    installGame(folder, "3");
    damage(folder / "Game");
    // A file the release does not list; the repair must leave it and its write time as they are.
    writeFile(folder / "Game/mods/my.mod", "mine");
    // Taken after the damage, so only files that the repair itself writes get a new time.
    const auto before = timesOf(folder / "Game");

    auto launcher = folder.start({"repairAppGame"});
    ASSERT_EQ(launcher->wait(), 0) << folder.log();

    rapidjson::Document report;
    const std::string text = readText(folder.path().string() + "/launcher-1.out");
    ASSERT_FALSE(report.Parse(text.c_str()).HasParseError()) << text;
    const rapidjson::Value& game = report["app_game"];
    EXPECT_STREQ(report["result"].GetString(), "SUCCESS") << text;
    EXPECT_STREQ(game["result"].GetString(), "SUCCESS");
    // The release has four files: game.txt, the two paks and the map.
    EXPECT_EQ(game["files_checked"].GetUint64(), 4u);
    EXPECT_EQ(texts(game["repaired"]),
              (std::vector<std::string>{"data/big.pak", "data/maps/one.map"}));
    EXPECT_FALSE(game["full_archive"].GetBool());
    EXPECT_TRUE(game["damaged"].Empty());
    EXPECT_TRUE(game["missing"].Empty());

    expectReleaseFiles(folder / "Game", releases / "game-3");
    EXPECT_EQ(readText(folder / "Game/mods/my.mod"), "mine");
    // Only the two entries came: every archive request asked a range, and together they
    // are far below the other big file's size.
    const auto requests = archiveRequests();
    ASSERT_FALSE(requests.empty());
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Range").rfind("bytes=", 0), 0u) << request.target;
    }
    const std::uint64_t fetched = game["bytes_fetched"].GetUint64();
    // One 3 MiB pak that does not compress, plus the small map and overhead, is more than 3 MiB
    // but less than 4 MiB; fetching the other pak as well would pass 6 MiB.
    EXPECT_GT(fetched, 3u * 1024 * 1024);
    EXPECT_LT(fetched, 4u * 1024 * 1024);
    // The files that were whole were not written, the player's file included.
    const auto after = timesOf(folder / "Game");
    for (const char* kept : {"game.txt", "data/other.pak", "mods/my.mod"}) {
        EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
    }
    // What the repair left is what the next start compares with.
    EXPECT_EQ(Launcher::stampSuspects((folder / "Game").wstring(),
                                      (folder / "storage/app_game.stamps").wstring()),
              std::vector<std::string>{});
    EXPECT_TRUE(server.unexpectedRequests().empty());
}

TEST_F(RepairTest, AServerIgnoringRangesGivesTheFullArchive) {
    // The archive's exact bytes: archive is a path under /gc/static, mapped back to its file below
    // the CDN folder.
    Answer whole = Answer::ok(readText(releases.cdn() / fs::relative(archive, "/gc/static")));
    // Ranged requests get the whole body with no partial answer, which the launcher has to notice.
    whole.honourRanges = false;
    server.answer(archive, whole);
    server.serveDirectory(releases.cdn(), "/gc/static");
    LauncherFolder folder(server);
    installGame(folder, "3");
    damage(folder / "Game");

    auto launcher = folder.start({"repairAppGame"});
    ASSERT_EQ(launcher->wait(), 0) << folder.log();

    rapidjson::Document report;
    const std::string text = readText(folder.path().string() + "/launcher-1.out");
    ASSERT_FALSE(report.Parse(text.c_str()).HasParseError()) << text;
    EXPECT_STREQ(report["result"].GetString(), "SUCCESS") << text;
    EXPECT_TRUE(report["app_game"]["full_archive"].GetBool());
    // With the full archive unpacked, no entry is listed as repaired on its own.
    EXPECT_TRUE(report["app_game"]["repaired"].Empty());
    expectReleaseFiles(folder / "Game", releases / "game-3");
    // After unpacking, the version file still names 3.
    EXPECT_NE(readText(folder / "Game/app_game_version.json").find("\"3\""), std::string::npos);
    // The range was stopped at once; the whole archive then came in a request of its own.
    bool wholeAsked = false;
    for (const RecordedRequest& request : archiveRequests()) {
        wholeAsked = wholeAsked || !request.hasHeader("Range");
    }
    EXPECT_TRUE(wholeAsked);
}

TEST_F(RepairTest, AnOlderInstallationIsLeftToTheUpdate) {
    server.serveDirectory(releases.cdn(), "/gc/static");
    LauncherFolder folder(server);
    // The version file says 2 while the server offers 3, so the repair refuses and leaves the work
    // to the update.
    installGame(folder, "2");
    damage(folder / "Game");

    auto launcher = folder.start({"repairAppGame"});
    EXPECT_EQ(launcher->wait(), 1);
    EXPECT_EQ(readText(folder.path().string() + "/launcher-1.out"),
              R"({"app_game":{"result":"NOT_COMPLETE","current_version":"2",)"
              R"("remote_version":"3","need_update":true,"files_checked":0,"repaired":[],)"
              R"("bytes_fetched":0,"full_archive":false,"damaged":[],"missing":[]},)"
              R"("result":"NOT_COMPLETE"})");
    // Refused before any download: neither the list nor the archive was asked, and the deleted map
    // stays gone.
    EXPECT_TRUE(server.requestsFor(kList).empty());
    EXPECT_TRUE(archiveRequests().empty());
    EXPECT_FALSE(fs::exists(folder / "Game/data/maps/one.map"));
}

TEST_F(RepairTest, ANormalStartRepairsChangedFilesBeforeTheAppLoaderStarts) {
    releases.serveWith(server);
    server.answer("/prod/log", Answer::ok(R"({"statusCode":200})"));
    ReleaseTest::writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    releases.publishCurrentLauncher();
    releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");

    struct Case {
        const char* name;
        std::function<void(const fs::path& game)> change;
        // The launcher of a deployment that turns automatic repair off.
        bool repairOff;
        // Whether the log must show the repair of both changed files.
        bool repaired;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, false, false},
        {"one file damaged, one deleted", damage, false, true},
        {"one file damaged, one deleted, automatic repair off", damage, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and releases are shared by all cases, so clearing the log lets each case
        // count only its own requests.
        server.clearLog();
        LauncherFolder folder(server);
        if (c.repairOff) {
            fs::copy_file(LAUNCHER_AUTO_REPAIR_OFF_PATH, folder.executable(),
                          fs::copy_options::overwrite_existing);
        }
        ReleaseTest::install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-3", "3");
        const fs::path stamps = folder / "storage/app_game.stamps";
        // The stamps are recorded before the change, so the change is what makes files suspect at
        // the next start.
        ASSERT_TRUE(Launcher::recordFileStamps((folder / "Game").wstring(), stamps.wstring()));
        if (c.change) {
            c.change(folder / "Game");
        }

        auto environment = ProcessTest::recordingAppLoader(folder);
        environment["SDL_VIDEODRIVER"] = "offscreen";
        auto launcher = folder.start({}, environment);
        // Every case, repaired or not, must end a normal start with code 2.
        ASSERT_EQ(launcher->wait(), 2) << folder.log();
        ProcessTest::awaitRecord(folder / "app_loader_record.txt");

        const std::string log = folder.log();
        // Both the damaged pak and the deleted map must be mended, hence "2 of 2".
        const std::size_t repairLine = log.find("repair : all mended, 2 of 2 files mended");
        if (c.repaired) {
            ASSERT_NE(repairLine, std::string::npos) << log;
            // The repair line must come before the app loader is run.
            EXPECT_LT(repairLine, log.find("runApp ")) << log;
            for (const RecordedRequest& request : archiveRequests()) {
                EXPECT_FALSE(request.header("Range").empty());
            }
            // The repair is tracked with its counts.
            bool tracked = false;
            // The tracked event counts two suspect, two broken and two repaired files, matching
            // the two changes made by damage.
            for (const std::string& record : server.rumRecords("/prod/log")) {
                tracked = tracked || (record.find("game.repair") != std::string::npos &&
                                      record.find(R"("l@suspect":2,"l@broken":2,"l@repaired":2)") !=
                                          std::string::npos);
            }
            EXPECT_TRUE(tracked);
        } else {
            // Nothing suspect, or repair turned off: neither the list nor the archive is asked.
            EXPECT_EQ(repairLine, std::string::npos) << log;
            EXPECT_TRUE(server.requestsFor(kList).empty());
            EXPECT_TRUE(archiveRequests().empty());
        }
        if (c.repairOff) {
            EXPECT_NE(log.find("repair : automatic repair is off"), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(folder / "Game/data/maps/one.map"));
            EXPECT_EQ(Launcher::stampSuspects((folder / "Game").wstring(), stamps.wstring()),
                      (std::vector<std::string>{"data/big.pak", "data/maps/one.map"}));
        } else {
            expectReleaseFiles(folder / "Game", releases / "game-3");
            EXPECT_EQ(Launcher::stampSuspects((folder / "Game").wstring(), stamps.wstring()),
                      std::vector<std::string>{});
        }
    }
}

TEST_F(RepairTest, RepairAppGameIsRefusedWhileAnotherLauncherRuns) {
    releases.serveWith(server);
    ReleaseTest::writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    releases.publishCurrentLauncher();
    releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
    // The running launcher's repair hangs on its range.
    Answer stalled = Answer::ok(std::string(4096, 'x'));
    // The stalled answer keeps the first launcher's repair in progress while the second launcher
    // starts.
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer(archive, stalled);
    LauncherFolder folder(server);
    ReleaseTest::install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-3", "3");
    ASSERT_TRUE(Launcher::recordFileStamps((folder / "Game").wstring(),
                                           (folder / "storage/app_game.stamps").wstring()));
    damage(folder / "Game");
    auto environment = ProcessTest::recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";
    auto running = folder.start({}, environment);
    // Polls up to 3000 times at 20 ms intervals, about a minute, until the first launcher has
    // asked for the archive, so its repair is under way.
    for (int i = 0; i < 3000 && archiveRequests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(archiveRequests().empty()) << folder.log();

    auto repair = folder.start({"repairAppGame"});
    EXPECT_EQ(repair->wait(), 1);
    EXPECT_EQ(readText(folder.path().string() + "/launcher-2.out"),
              R"({"result":"RESOURCE_ALREADY_EXISTS"})");
    // Still a single request: the refused launcher fetched nothing from the archive.
    EXPECT_EQ(archiveRequests().size(), 1u);

    // A close request ends the running repair before the app loader starts.
    ::kill(running->pid(), SIGTERM);
    // Allows up to 90 seconds; a start stopped this way must still end with code 2.
    EXPECT_EQ(running->wait(std::chrono::seconds(90)), 2);
    // The app loader never ran, so it left no record.
    EXPECT_FALSE(fs::exists(folder / "app_loader_record.txt"));
}

}  // namespace
