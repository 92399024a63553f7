/*
 * Runs the publisher program as a child process on scratch folders and checks what it writes into
 * the CDN tree. publish() starts one run with a numbered output file and returns the exit code and
 * standard error. gameRelease() builds the arguments that publish one version of the game target
 * from a folder, and cdnFiles() lists the regular files that ended up in the tree. The tests check
 * that bad input is refused with exit code 1 or 2 and writes no file, and that a version cannot be
 * published twice. They also check that the manifest's sizes and SHA-256 digests match the archive
 * and patch on disk, and that the full archive keeps modes, links, empty folders and times.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "e2e/ProcessTestSupport.h"
#include "patch/Unzip.h"
#include "support/ScratchFolder.h"
#include "update/Checksum.h"

namespace {

namespace fs = std::filesystem;
using ProcessTest::readText;

// The game's manifest has no variables in its path, so the tests can name it.
constexpr char kGameManifest[] = "prod/global/updates/vesk/app/game/app_game.json";

class PublisherTest : public ::testing::Test {
protected:
    struct Outcome {
        int exitCode = -1;
        std::string error;
    };

    Outcome publish(const std::vector<std::string>& arguments) {
        // Each run writes its captured output to its own file, publish-1, publish-2 and so on, so
        // the runs within one test do not overwrite each other's output.
        const fs::path output = scratch / ("publish-" + std::to_string(++runs));
        ProcessTest::Started publisher(LAUNCHER_PUBLISH_PATH, arguments, scratch.path(), {},
                                       output);
        Outcome outcome;
        outcome.exitCode = publisher.wait();
        outcome.error = publisher.standardError();
        return outcome;
    }

    // Builds arguments with no earlier release and no signing key; tests append --previous or
    // other options to the returned vector.
    std::vector<std::string> gameRelease(const std::string& version, const fs::path& folder) {
        return {"--cdn",     cdn.string(), "--target",   "app_game",
                "--version", version,      "--from-dir", folder.string()};
    }

    // Every regular file below the CDN tree, relative to it.
    std::vector<std::string> cdnFiles() const {
        std::vector<std::string> files;
        // The directory iterator throws on a missing path, so an absent tree is reported as an
        // empty list; the refusal test relies on this.
        if (fs::exists(cdn)) {
            for (const auto& entry : fs::recursive_directory_iterator(cdn)) {
                if (entry.is_regular_file()) {
                    files.push_back(fs::relative(entry.path(), cdn).generic_string());
                }
            }
        }
        return files;
    }

    LauncherTest::ScratchFolder scratch{"publisher"};
    fs::path cdn = scratch / "cdn";
    int runs = 0;
};

TEST_F(PublisherTest, RefusesInconsistentInputWithAMessageAndWritesNothing) {
    scratch.write("game-2/game.txt", "game 2");
    scratch.write("game-1/game.txt", "game 1");
    const std::string release = (scratch / "game-2").string();
    const std::string earlier = (scratch / "game-1").string();
    const std::string nowhere = (scratch / "no-such-folder").string();
    // Across the cases, exitCode separates two kinds of refusal: 2 for malformed arguments
    // (unknown option, missing value, a repeated version, --previous without '=', nothing to do),
    // and 1 for arguments that parse but cannot be published.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unknown target",
         {"--cdn", cdn.string(), "--target", "game", "--version", "2", "--from-dir", release},
         1,
         "unknown target \"game\""},
        {"missing release folder", gameRelease("2", nowhere), 1,
         "release folder " + nowhere + " is missing"},
        {"missing earlier release folder",
         [&] {
             // Each lambda runs at once and builds its case from a valid release plus one faulty
             // option.
             auto arguments = gameRelease("2", release);
             arguments.insert(arguments.end(), {"--previous", "1=" + nowhere});
             return arguments;
         }(),
         1, "release folder " + nowhere + " of version 1 is missing"},
        {"earlier release named like the new one",
         [&] {
             auto arguments = gameRelease("2", release);
             // The earlier version is 2, the same as the version being published.
             arguments.insert(arguments.end(), {"--previous", "2=" + earlier});
             return arguments;
         }(),
         1, "--previous names the version being published, 2"},
        {"earlier version given twice",
         [&] {
             auto arguments = gameRelease("2", release);
             // Version 1 is given twice, even though the two folders differ.
             arguments.insert(arguments.end(),
                              {"--previous", "1=" + earlier, "--previous", "1=" + release});
             return arguments;
         }(),
         2, "version 1 given twice"},
        {"earlier release without its version",
         [&] {
             auto arguments = gameRelease("2", release);
             arguments.insert(arguments.end(), {"--previous", earlier});
             return arguments;
         }(),
         2, "--previous wants VERSION=DIR"},
        {"version that would leave its folder", gameRelease("../2", release), 1,
         "the version must be a non-empty text without '/'"},
        {"no CDN tree",
         {"--target", "app_game", "--version", "2", "--from-dir", release},
         1,
         "--cdn is missing"},
        {"unknown option",
         [&] {
             auto arguments = gameRelease("2", release);
             arguments.insert(arguments.end(), {"--force", "yes"});
             return arguments;
         }(),
         2, "unknown option --force"},
        {"option without its value",
         {"--cdn", cdn.string(), "--target"},
         2,
         "--target needs a value"},
        {"nothing to do", {"--cdn", cdn.string()}, 2, "usage: launcher-publish"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        const Outcome outcome = publish(refused.arguments);
        EXPECT_EQ(outcome.exitCode, refused.exitCode);
        EXPECT_NE(outcome.error.find(refused.message), std::string::npos) << outcome.error;
        // Every case must leave the CDN tree without any regular file.
        EXPECT_EQ(cdnFiles(), std::vector<std::string>{});
    }
}

TEST_F(PublisherTest, AVersionPublishedTwiceIsRefusedAndTheFirstStaysAsItWas) {
    scratch.write("game-1/game.txt", "game 1");
    ASSERT_EQ(publish(gameRelease("1", scratch / "game-1")).exitCode, 0);
    const std::vector<std::string> published = cdnFiles();
    // The manifest and archive bytes are kept so the end of the test can show that the refused
    // second publish changed neither.
    const std::string manifest = readText(cdn / kGameManifest);
    const std::string archive = readText(cdn / "prod/global/updates/vesk/app/game/1/full.zip");

    // The same version number with different content.
    scratch.write("game-1-again/game.txt", "something else");
    const Outcome again = publish(gameRelease("1", scratch / "game-1-again"));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.error.find("app_game version 1 is already published"), std::string::npos)
        << again.error;
    EXPECT_EQ(cdnFiles(), published);
    EXPECT_EQ(readText(cdn / kGameManifest), manifest);
    EXPECT_EQ(readText(cdn / "prod/global/updates/vesk/app/game/1/full.zip"), archive);
}

// What the launcher checks a download against must be what was written: sizes and digests
// of the archive and of the patch from each earlier release.
TEST_F(PublisherTest, TheManifestDescribesTheFilesItNames) {
    scratch.write("game-1/game.txt", "game 1");
    // The two releases' map.bin files share their first 4000 bytes and differ in the last 96, so a
    // patch from version 1 to version 2 is built from mostly equal data.
    scratch.write("game-1/data/map.bin", std::string(4096, 'a'));
    scratch.write("game-2/game.txt", "game 2");
    scratch.write("game-2/data/map.bin", std::string(4000, 'a') + std::string(96, 'b'));
    ASSERT_EQ(publish(gameRelease("1", scratch / "game-1")).exitCode, 0);
    auto arguments = gameRelease("2", scratch / "game-2");
    // --previous 1=DIR gives the publisher release 1's folder to build a patch from; the manifest
    // lists that patch under update.from."1".
    arguments.insert(arguments.end(), {"--previous", "1=" + (scratch / "game-1").string()});
    const Outcome outcome = publish(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.error;

    rapidjson::Document manifest;
    manifest.Parse(readText(cdn / kGameManifest).c_str());
    ASSERT_TRUE(manifest.IsObject());
    const auto& update = manifest["update"];
    EXPECT_STREQ(update["name"].GetString(), "app_game");
    EXPECT_STREQ(update["version"].GetString(), "2");
    const fs::path folder = cdn / "prod/global/updates/vesk/app/game/2";
    struct Item {
        const rapidjson::Value& description;
        const char* type;
    };
    ASSERT_TRUE(update["from"].HasMember("1"));
    // The full zip and the rtp patch get the same checks: each named file exists in version 2's
    // folder, and its type, size in bytes and SHA-256 hex digest match the manifest.
    for (const Item& item : {Item{update["full"], "zip"}, Item{update["from"]["1"], "rtp"}}) {
        SCOPED_TRACE(item.description["file"].GetString());
        const fs::path file = folder / item.description["file"].GetString();
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_STREQ(item.description["type"].GetString(), item.type);
        EXPECT_EQ(item.description["size"].GetUint64(), fs::file_size(file));
        EXPECT_EQ(item.description["checksum"].GetString(),
                  Launcher::fileDigestHex(file.wstring(), Launcher::DigestAlgorithm::Sha256));
    }
}

// A release unpacked by the launcher must run as it was built: programs stay executable,
// links stay links, empty folders and modification times survive.
TEST_F(PublisherTest, TheFullArchiveKeepsPermissionsLinksFoldersAndTimes) {
    const fs::path release = scratch / "game-1";
    const fs::path program = scratch.write("game-1/bin/game", "#!/bin/sh\n");
    const fs::path library = scratch.write("game-1/lib/libgame.so", "elf");
    const fs::path secret = scratch.write("game-1/save/settings.ini", "volume=3");
    fs::create_directories(release / "empty/inner");
    fs::create_symlink("../lib/libgame.so", release / "bin/libgame.so");
    // Three different modes, so a publisher that stored one mode for every file would fail at
    // least one check.
    fs::permissions(program, fs::perms(0755));
    fs::permissions(library, fs::perms(0644));
    fs::permissions(secret, fs::perms(0600));
    // Zip entries keep times to two seconds: an even second, long ago.
    const auto longAgo =
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
        std::chrono::hours(24 * 400);
    // Subtracting the remainder rounds down to an even second, e.g. a time whose seconds count
    // ends in 7 becomes one ending in 6, which a zip entry can hold exactly.
    const fs::file_time_type when = longAgo - longAgo.time_since_epoch() % 2;
    // Only the library gets the old time, so the last check compares one known value.
    fs::last_write_time(library, when);
    ASSERT_EQ(publish(gameRelease("1", release)).exitCode, 0);

    const fs::path unpacked = scratch / "unpacked";
    fs::create_directories(unpacked);
    // The empty path element gives the destination a trailing separator.
    ASSERT_EQ(
        Launcher::unzipArchive((cdn / "prod/global/updates/vesk/app/game/1/full.zip").wstring(),
                               (unpacked / "").wstring()),
        Launcher::SUCCESS);
    struct Mode {
        const char* path;
        unsigned mode;
    };
    for (const Mode& expected :
         {Mode{"bin/game", 0755}, Mode{"lib/libgame.so", 0644}, Mode{"save/settings.ini", 0600}}) {
        SCOPED_TRACE(expected.path);
        struct stat status {};
        // lstat reads the entry itself without following links; all three paths here are regular
        // files.
        ASSERT_EQ(::lstat((unpacked / expected.path).c_str(), &status), 0);
        // The mask keeps the permission and special bits and drops the file-type bits.
        EXPECT_EQ(status.st_mode & 07777, expected.mode);
    }
    EXPECT_EQ(readText(unpacked / "bin/game"), "#!/bin/sh\n");
    ASSERT_TRUE(fs::is_symlink(unpacked / "bin/libgame.so"));
    // The link's target stays the relative text it was created with.
    EXPECT_EQ(fs::read_symlink(unpacked / "bin/libgame.so"), "../lib/libgame.so");
    // An empty folder must survive, even though it holds no file entry.
    EXPECT_TRUE(fs::is_directory(unpacked / "empty/inner"));
    EXPECT_EQ(fs::last_write_time(unpacked / "lib/libgame.so"), when);
}

}  // namespace
