#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"

// The launcher killed outright (SIGKILL: no handler runs, nothing is flushed or cleaned up) at
// points of an update found from its own log, then run again without interruption: the second
// run must bring the installation to the releases exactly, with the right version records and
// nothing left behind, whatever state the first one left.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::recordingAppLoader;
using ReleaseTest::install;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

// Where the first run is killed: as soon as its log holds a line with every fragment. The
// order of an update: the app loader's difference file is downloaded and applied and its
// record written, then the game's full archive is downloaded and extracted beside the game,
// the change noted, the old folder retired, the new one put in place and its record written;
// a game folder that cannot be renamed has its files replaced and the old ones retired one
// by one instead.
struct KillPoint {
    const char* name;
    std::vector<std::string> fragments;
    // The game folder is a volume of its own (a bind mount onto itself), so it cannot be
    // renamed and its files are replaced one by one.
    bool gameIsAVolume = false;
};
void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

const KillPoint kKillPoints[] = {
    {"DownloadingTheDifferenceFile", {"try to download url : ", ".patch"}},
    {"Patching", {"applyRTP "}},
    {"AfterTheAppLoaderRecord", {"Update(app_game) try to update"}},
    {"DownloadingTheFullArchive", {"try to download url : ", ".zip"}},
    {"Extracting", {"_applyPatch zip"}},
    {"NotingTheChange", {"Update(app_game) note the change of its folder"}},
    {"RetiringTheOldGame", {"retire the old folder"}},
    {"PuttingTheNewGameInPlace", {"put the new folder in place"}},
    {"WritingTheGameRecord", {"Update(app_game) recorded version"}},
    {"ReplacingTheGameFilesInPlace", {"its files are replaced in place"}, true},
    {"RetiringOldGameFilesInPlace", {"install ", " : retire data/old-"}, true},
    {"WritingTheGameRecordAfterReplacingInPlace", {"Update(app_game) recorded version"}, true},
};

// Runs the rest of the test in a mount namespace of its own (the launchers it starts share
// it), so a mount made here touches nothing of the machine; false when that is not permitted.
bool ownMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Milliseconds to wait after the line before the kill: "0" in CI; a list such as
// "0,5,20,60,150" in LAUNCHER_KILL_DELAYS_MS spreads many kills over each stage.
std::vector<int> killDelays() {
    std::vector<int> delays;
    const char* text = std::getenv("LAUNCHER_KILL_DELAYS_MS");
    std::stringstream list(text != nullptr && *text != '\0' ? text : "0");
    for (std::string item; std::getline(list, item, ',');) {
        delays.push_back(std::stoi(item));
    }
    return delays;
}

// Content that does not compress, so the throttled transfers take their time.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Every regular file and link below `root`, by relative path, with its content (a link's
// target text).
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto entry = fs::recursive_directory_iterator(root);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const std::string name = fs::relative(entry->path(), root).generic_string();
        if (entry->is_symlink()) {
            files[name] = "link to " + fs::read_symlink(entry->path()).string();
        } else if (entry->is_regular_file()) {
            files[name] = readText(entry->path().string());
        } else if (entry->is_directory() && fs::is_empty(entry->path())) {
            files[name + "/"] = "";
        }
    }
    return files;
}

std::vector<std::string> regularFilesBelow(const fs::path& root) {
    std::vector<std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

bool logHasLine(const std::string& log, const std::vector<std::string>& fragments) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& fragment : fragments) {
            all = all && line.find(fragment) != std::string::npos;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

// An app loader 1.0.0 installed and patched to 1.1.0, a game 1 replaced by the full archive
// of 2; published once for every kill.
class KillDuringUpdateTest : public ::testing::TestWithParam<KillPoint> {
protected:
    static void SetUpTestSuite() {
        releases = std::make_unique<Releases>();
        Releases& r = *releases;
        writeLoaderRelease(r / "loader-1.0.0", "1.0.0");
        writeLoaderRelease(r / "loader-1.1.0", "1.1.0");
        writeFile(r / "loader-1.0.0/loader.pak", noise(64 * 1024, 1));
        writeFile(r / "loader-1.1.0/loader.pak", noise(64 * 1024, 1) + noise(96 * 1024, 2));
        writeGameRelease(r / "game-1", "1");
        writeGameRelease(r / "game-2", "2");
        for (int i = 0; i < 80; ++i) {
            writeFile(r / ("game-1/data/old-" + std::to_string(i) + ".bin"), noise(2048, 10 + i));
        }
        for (int i = 0; i < 160; ++i) {
            writeFile(r / ("game-2/data/part-" + std::to_string(i) + ".bin"),
                      noise(2048, 1000 + i));
        }
        r.publishCurrentLauncher();
        r.publish("app_loader", "1.0.0", r / "loader-1.0.0");
        r.publish("app_loader", "1.1.0", r / "loader-1.1.0",
                  {"1.0.0=" + (r / "loader-1.0.0").string()});
        r.publish("app_game", "1", r / "game-1");
        r.publish("app_game", "2", r / "game-2");
    }
    static void TearDownTestSuite() { releases.reset(); }

    // The two payloads at about 200 KB/s, ranges honoured so a new run can resume.
    static void throttle(TestHttpServer& server, const std::string& path) {
        Answer answer = Answer::ok(readText((releases->cdn() / path.substr(11)).string()));
        answer.chunkSize = 4096;
        answer.chunkDelay = 20ms;
        server.answer(path, answer);
    }

    static std::unique_ptr<Releases> releases;
};
std::unique_ptr<Releases> KillDuringUpdateTest::releases;

TEST_P(KillDuringUpdateTest, ARunAfterTheKillInstallsTheReleasesExactly) {
    const KillPoint& point = GetParam();
    if (point.gameIsAVolume && !ownMountNamespace()) {
        GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(errno);
    }
    for (const int delay : killDelays()) {
        SCOPED_TRACE("killed " + std::to_string(delay) + " ms after the line");
        TestHttpServer server;
        releases->serveWith(server);
        const std::string patch = releases->publishedPath("1.1.0", "from-1.0.0.patch");
        const std::string archive = releases->publishedPath("2", ".zip");
        ASSERT_FALSE(patch.empty());
        ASSERT_FALSE(archive.empty());
        throttle(server, patch);
        throttle(server, archive);
        LauncherFolder folder(server);
        install(folder, *releases / "loader-1.0.0", "1.0.0", *releases / "game-1", "1");
        const fs::path gameFolder = folder / "Game";
        if (point.gameIsAVolume) {
            ASSERT_EQ(::mount(gameFolder.c_str(), gameFolder.c_str(), nullptr, MS_BIND, nullptr), 0)
                << std::strerror(errno);
        }
        const std::set<std::string> installedEntries = [&] {
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder.path())) {
                names.insert(entry.path().filename().string());
            }
            return names;
        }();

        auto environment = recordingAppLoader(folder);
        environment["SDL_VIDEODRIVER"] = "offscreen";
        {
            auto first = folder.start({}, environment);
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!logHasLine(folder.log(), point.fragments) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            ASSERT_TRUE(logHasLine(folder.log(), point.fragments)) << folder.log();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ::kill(first->pid(), SIGKILL);
            EXPECT_EQ(first->wait(), -1);
        }
        // After the last line of an update the launcher starts the app loader within a few
        // milliseconds, so on a loaded machine the kill can land after that start. The next
        // run must then converge all the same; only its own start of the app loader counts.
        std::error_code ignored;
        fs::remove(folder / "app_loader_record.txt", ignored);

        server.forget(patch);
        server.forget(archive);
        auto second = folder.start({}, environment);
        ASSERT_EQ(second->wait(), 2) << folder.log();
        // The app loader was started, and has finished its record.
        EXPECT_TRUE(ProcessTest::awaitRecord(folder / "app_loader_record.txt").found)
            << folder.log();
        // On a loaded machine the first run may get past its kill point and start the app
        // loader before the kill lands; that app loader and the second one each write their
        // record beside it first, so wait until neither is still writing.
        const fs::path recordBeingWritten = folder / "app_loader_record.txt.part";
        const auto recordDeadline = std::chrono::steady_clock::now() + 30s;
        while (fs::exists(recordBeingWritten) &&
               std::chrono::steady_clock::now() < recordDeadline) {
            std::this_thread::sleep_for(20ms);
        }

        EXPECT_EQ(tree(folder / "Loader"), tree(*releases / "loader-1.1.0"));
        std::map<std::string, std::string> game = tree(folder / "Game");
        const std::string gameRecord = game["app_game_version.json"];
        game.erase("app_game_version.json");
        EXPECT_EQ(game, tree(*releases / "game-2"));
        EXPECT_NE(gameRecord.find("\"version\": \"2\""), std::string::npos) << gameRecord;
        const std::string loaderRecord = readText(folder / "storage/app_loader_version.json");
        EXPECT_NE(loaderRecord.find("\"version\": \"1.1.0\""), std::string::npos) << loaderRecord;

        // Nothing stray: the launcher folder holds what the installation and the two runs'
        // outputs and app loader record put there, and the download folder no file.
        std::set<std::string> expected = installedEntries;
        expected.insert({"app_loader_record.txt", "launcher-1.out", "launcher-1.err",
                         "launcher-2.out", "launcher-2.err"});
        std::set<std::string> present;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            present.insert(entry.path().filename().string());
        }
        EXPECT_EQ(present, expected);
        EXPECT_EQ(regularFilesBelow(folder / "data/.qztmp"), std::vector<std::string>{});
        if (point.gameIsAVolume) {
            ::umount2(gameFolder.c_str(), MNT_DETACH);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, KillDuringUpdateTest, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             return std::string(info.param.name);
                         });

// Where a run is killed while it keeps the portal's URL configuration: at a rename that gives
// `file` its new content (the `count`th such rename of the run), just before or just after
// it. The first run of each case starts with a copy saved a day earlier, accepts it (the
// first record of a signing time), fetches the portal's newer document and saves it with its
// signature, then records its signing time (the second record).
struct SaveKillPoint {
    const char* name;
    const char* file;
    int count;
    const char* when;
};
void PrintTo(const SaveKillPoint& point, std::ostream* out) {
    *out << point.name;
}

const SaveKillPoint kSaveKillPoints[] = {
    {"BeforeTheIncomingSignature", "url_config.json.minisig.incoming", 1, "before"},
    {"AfterTheIncomingSignature", "url_config.json.minisig.incoming", 1, "after"},
    {"BeforeTheCopy", "url_config.json", 1, "before"},
    {"AfterTheCopy", "url_config.json", 1, "after"},
    {"BeforeTheUsualSignature", "url_config.json.minisig", 1, "before"},
    {"AfterTheUsualSignature", "url_config.json.minisig", 1, "after"},
    {"BeforeTheSigningTime", "signature_times", 2, "before"},
    {"AfterTheSigningTime", "signature_times", 2, "after"},
};

// Every file below `root` whose name ends in one of the temporary endings.
std::vector<std::string> temporariesBelow(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        for (const std::string ending : {".replace-tmp", ".expapply-tmp"}) {
            if (name.size() >= ending.size() &&
                name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                found.push_back(fs::relative(entry.path(), root).string());
            }
        }
    }
    return found;
}

// The portal's document saved by a run that is killed in the middle of saving it: the next
// start, with the portal unreachable, must still find a saved copy it accepts and update from
// the CDN it names. A copy refused would leave only the compiled-in hosts, which are not this
// installation's.
class KillDuringUrlConfigSaveTest : public ::testing::TestWithParam<SaveKillPoint> {
protected:
    static void SetUpTestSuite() {
        releases = std::make_unique<Releases>();
        Releases& r = *releases;
        writeLoaderRelease(r / "loader", "1.1.0");
        writeGameRelease(r / "game", "2");
        r.publishCurrentLauncher();
        r.publish("app_loader", "1.1.0", r / "loader");
        r.publish("app_game", "2", r / "game");
    }
    static void TearDownTestSuite() { releases.reset(); }

    static std::unique_ptr<Releases> releases;
};
std::unique_ptr<Releases> KillDuringUrlConfigSaveTest::releases;

TEST_P(KillDuringUrlConfigSaveTest, NextStartAcceptsTheSavedCopy) {
    const SaveKillPoint& point = GetParam();
    TestHttpServer server;
    releases->serveWith(server);
    // The copy saved a day earlier is the portal's document of then (one time stamp older):
    // either copy serves the update from this server.
    LauncherFolder folder(server);
    std::string earlier = releases->urlConfigFor(server.baseUrl());
    const std::string stamp = "\"17380312129541\"";
    ASSERT_NE(earlier.find(stamp), std::string::npos);
    earlier.replace(earlier.find(stamp), stamp.size(), "\"17380312129540\"");
    writeFile(folder / "storage/.config/url_config.json", ScrambleText(earlier));
    writeFile(folder / "storage/.config/url_config.json.minisig",
              TestSupport::savedUrlConfigSignature(earlier));
    install(folder, *releases / "loader", "1.1.0", *releases / "game", "2");
    auto environment = recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";

    {
        auto killed = environment;
        killed["LD_PRELOAD"] = KILL_AT_RENAME_LIBRARY;
        killed["KILL_AT_RENAME"] = point.file;
        killed["KILL_AT_RENAME_COUNT"] = std::to_string(point.count);
        killed["KILL_AT_RENAME_WHEN"] = point.when;
        killed["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        auto first = folder.start({}, killed);
        ASSERT_EQ(first->wait(), -1) << "not killed\n" << folder.log();
    }
    ASSERT_FALSE(fs::exists(folder / "app_loader_record.txt"));
    // What a kill in the patch library's work on the launcher and the game would leave.
    writeFile(folder / "launcher.exe.expapply-tmp", noise(1 << 20, 7));
    writeFile(folder / "Game/.expapply-tmp/0", "staged");

    server.forget("/v1.4/plx/launcher");
    server.forget("/v1.4/plx/launcher.minisig");
    const std::size_t firstLog = folder.log().size();
    auto second = folder.start({}, environment);
    ASSERT_EQ(second->wait(), 2) << folder.log();

    const std::string log = folder.log().substr(firstLog);
    EXPECT_TRUE(ProcessTest::awaitRecord(folder / "app_loader_record.txt").found) << log;
    EXPECT_TRUE(logHasLine(log, {"signature verified : /v1.4/plx/launcher from ",
                                 (folder / "storage/.config/url_config.json").string()}))
        << log;
    EXPECT_FALSE(logHasLine(log, {"signature refused"})) << log;
    EXPECT_FALSE(logHasLine(log, {"Fatal error"})) << log;
    EXPECT_EQ(temporariesBelow(folder.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SaveKillPoints, KillDuringUrlConfigSaveTest,
                         ::testing::ValuesIn(kSaveKillPoints),
                         [](const ::testing::TestParamInfo<SaveKillPoint>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
