/*
 * Checks the launcher's verifyAppGame mode against one published game release, version 3. For each
 * Case, a fresh server serves the CDN tree below kCdn, and the case's serve hook may override the
 * list, its signature or the manifest. A fresh folder gets the saved URL configuration, a copy of
 * the release as Game and a version record, and the case's spoil hook then damages it. After the
 * run, the test compares the JSON report and exit code, and checks that neither Game nor storage
 * changed. It also checks that an older installation never fetched the list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "MinisignSigner.h"
#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "support/SignedDocuments.h"
#include "util/Text.h"

// The built launcher in "verifyAppGame" mode against a game release published by our
// publisher (its archive, its signed file list, its signed manifest) and served by the test
// server, over an installation damaged in the ways players' disks and tools damage them.
namespace {

namespace fs = std::filesystem;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

// Where the server serves the CDN tree, and the documents' paths below it (what their
// signatures name).
const std::string kCdn = "/gc/static";
// Signatures are made over these paths without the kCdn prefix; kList adds the prefix to give the
// path the server is actually asked for.
const std::string kManifestPath = "/prod/global/updates/vesk/app/game/app_game.json";
const std::string kListPath = "/prod/global/updates/vesk/app/game/3/full.zip.files.json";
const std::string kList = kCdn + kListPath;

// Collects every path below root, recursively. It records names only, so a content change goes
// unnoticed; big.pak is therefore compared separately.
std::set<fs::path> treeOf(const fs::path& root) {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries.insert(entry.path());
    }
    return entries;
}

// Opening with in|out keeps the file's length and the bytes outside the written range. Failures to
// open or write are not reported.
void overwrite(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The release: a few small files and one of 3 MiB, in folders.
void writeGame(const fs::path& folder) {
    writeFile(folder / "game.txt", "game 3");
    // Each byte is ((i * 7919) >> 5) cut to a char, e.g. i = 1 gives 247. The content varies along
    // the file, so zeroing any MiB changes it.
    std::string big(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) >> 5);
    }
    writeFile(folder / "data/big.pak", big);
    writeFile(folder / "data/maps/one.map", "map one");
    // An empty file, so that a case can give it one byte and expect it reported as damaged.
    writeFile(folder / "data/empty.cfg", "");
}

struct Case {
    const char* name;
    // What the installed version record says.
    std::string installedVersion;
    // Spoils the installed game (folder "Game").
    std::function<void(const fs::path& game)> spoil;
    // Replaces what the server answers for the list or the manifest.
    std::function<void(TestHttpServer& server, const Releases& releases)> serve;
    // The exact JSON expected in launcher-1.out, compared byte for byte, so member order and
    // spacing count.
    std::string report;
    int exitCode;
    // A line the log must hold ("" for none).
    std::string logLine = "";
};

TEST(VerifyModeTest, ThePublishedListFindsDamagedAndMissingFilesAndNothingIsChanged) {
    const Publish::SecretKey stranger = Publish::generateKey();
    // Reads the list exactly as published, so a case can alter it and serve or re-sign the result.
    const auto listText = [](const Releases& releases) {
        return readText(releases.cdn() / "prod/global/updates/vesk/app/game/3/full.zip.files.json");
    };
    // files_checked is 4 because writeGame writes four files: game.txt, big.pak, one.map and
    // empty.cfg.
    const std::string intact = R"({"app_game":{"result":"SUCCESS","current_version":"3",)"
                               R"("remote_version":"3","need_update":false,"files_checked":4,)"
                               R"("damaged":[],"missing":[]},"result":"SUCCESS"})";
    // Used when the list's signature is missing, untrusted or stale. Nothing is checked, so
    // files_checked is 0.
    const std::string listRefused =
        R"({"app_game":{"result":"FAIL_TO_DOWNLOAD_CONFIG","current_version":"3",)"
        R"("remote_version":"3","need_update":false,"files_checked":0,"damaged":[],)"
        R"("missing":[]},"result":"FAIL_TO_DOWNLOAD_CONFIG"})";
    // Used when the list is properly signed but disagrees with the installation or the manifest.
    const std::string listInvalid =
        R"({"app_game":{"result":"INVALID_FORMAT","current_version":"3",)"
        R"("remote_version":"3","need_update":false,"files_checked":0,"damaged":[],)"
        R"("missing":[]},"result":"INVALID_FORMAT"})";
    const std::vector<Case> cases = {
        {"intact", "3", {}, {}, intact, 0},
        {"one MiB of a file zeroed, another deleted, one cut short",
         "3",
         [](const fs::path& game) {
             // Zeroes bytes 1 MiB to 2 MiB of big.pak and cuts game.txt to its first 3 bytes. The
             // report calls both damaged and one.map missing.
             overwrite(game / "data/big.pak", 1024 * 1024, std::string(1024 * 1024, '\0'));
             fs::remove(game / "data/maps/one.map");
             fs::resize_file(game / "game.txt", 3);
         },
         {},
         R"({"app_game":{"result":"INVALID_FILE","current_version":"3","remote_version":"3",)"
         R"("need_update":false,"files_checked":4,"damaged":["data/big.pak","game.txt"],)"
         R"("missing":["data/maps/one.map"]},"result":"INVALID_FILE"})",
         1},
        {"a folder where a file belongs, a file where the empty one was",
         "3",
         [](const fs::path& game) {
             // A folder under a file's name counts as missing, not damaged; the formerly empty
             // file now holding "x" counts as damaged.
             fs::remove(game / "game.txt");
             fs::create_directories(game / "game.txt");
             writeFile(game / "data/empty.cfg", "x");
         },
         {},
         R"({"app_game":{"result":"INVALID_FILE","current_version":"3","remote_version":"3",)"
         R"("need_update":false,"files_checked":4,"damaged":["data/empty.cfg"],)"
         R"("missing":["game.txt"]},"result":"INVALID_FILE"})",
         1},
        {"extra files of the player's own",
         "3",
         [](const fs::path& game) { writeFile(game / "mods/my.mod", "mine"); },
         {},
         intact,
         0},
        {"an older installation",
         "2",
         [](const fs::path& game) { fs::remove(game / "data/big.pak"); },
         {},
         R"({"app_game":{"result":"NOT_COMPLETE","current_version":"2","remote_version":"3",)"
         R"("need_update":true,"files_checked":0,"damaged":[],"missing":[]},)"
         R"("result":"NOT_COMPLETE"})",
         1},
        {"unsigned list",
         "3",
         {},
         [](TestHttpServer& server, const Releases&) {
             server.answer(kList + ".minisig", Answer::withStatus(404));
         },
         listRefused,
         1},
        {"list signed by a key the launcher does not trust",
         "3",
         {},
         [&](TestHttpServer& server, const Releases& releases) {
             // The key comes from generateKey in this test, so the signature is well formed but
             // made with a key the launcher does not trust.
             server.answer(kList + ".minisig", Answer::ok(TestSupport::signatureFor(
                                                   listText(releases), kListPath, stranger)));
         },
         listRefused,
         1},
        {"list with a byte changed after signing",
         "3",
         {},
         [&](TestHttpServer& server, const Releases& releases) {
             std::string text = listText(releases);
             // Changes the first "game.txt" (8 characters) but keeps the old signature, so the
             // signature check fails.
             text.replace(text.find("game.txt"), 8, "gamf.txt");
             server.answer(kList, Answer::ok(text));
         },
         listRefused,
         1},
        {"signed list that names another version",
         "3",
         {},
         [&](TestHttpServer& server, const Releases& releases) {
             std::string text = listText(releases);
             // Replaces the 13 characters "version":"3" with "version":"4" and re-signs. Only the
             // content check can refuse it, which the log line shows.
             text.replace(text.find(R"("version":"3")"), 13, R"("version":"4")");
             server.answer(kList, Answer::ok(text));
             server.answer(kList + ".minisig",
                           Answer::ok(TestSupport::signatureFor(text, kListPath)));
         },
         listInvalid,
         1,
         "file list refused: list of version 4, not 3"},
        {"signed list of another archive than the manifest's",
         "3",
         {},
         [&](TestHttpServer& server, const Releases& releases) {
             std::string text = listText(releases);
             // 15 is the length of "archive_size": with its quotes and colon. A "1" is inserted
             // right after it; if the number follows directly, 5120 becomes 15120, no longer the
             // manifest's size.
             const std::size_t size = text.find(R"("archive_size":)") + 15;
             text.insert(size, "1");
             server.answer(kList, Answer::ok(text));
             server.answer(kList + ".minisig",
                           Answer::ok(TestSupport::signatureFor(text, kListPath)));
         },
         listInvalid,
         1,
         "the manifest says"},
        {"release published without a list",
         "3",
         {},
         [](TestHttpServer& server, const Releases& releases) {
             std::string manifest =
                 readText(releases.cdn() / "prod/global/updates/vesk/app/game/app_game.json");
             // Removes the "files" member from the comma before it up to the next line break. This
             // relies on the manifest being printed with that indentation; the result is then
             // re-signed.
             const std::size_t member = manifest.find(",\n            \"files\"");
             manifest.erase(member, manifest.find('\n', member + 2) - member);
             server.answer(kCdn + kManifestPath, Answer::ok(manifest));
             server.answer(kCdn + kManifestPath + ".minisig",
                           Answer::ok(TestSupport::signatureFor(manifest, kManifestPath)));
         },
         R"({"app_game":{"result":"INVALID_ITEM","current_version":"3",)"
         R"("remote_version":"3","need_update":false,"files_checked":0,"damaged":[],)"
         R"("missing":[]},"result":"INVALID_ITEM"})",
         1},
    };

    // One release serves every case; the server, folder and installation are rebuilt per case.
    Releases releases;
    writeGame(releases / "game-3");
    releases.publish("app_game", "3", releases / "game-3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.serveDirectory(releases.cdn(), kCdn);
        if (c.serve) {
            c.serve(server, releases);
        }
        LauncherFolder folder(server);
        // The saved URL configuration names the published manifest.
        const std::string urlConfig = releases.urlConfigFor(server.baseUrl());
        // The configuration is stored scrambled, with its signature next to it; the launcher
        // reaches the manifest through it.
        writeFile(folder / "storage/.config/url_config.json", ScrambleText(urlConfig));
        writeFile(folder / "storage/.config/url_config.json.minisig",
                  TestSupport::savedUrlConfigSignature(urlConfig));
        fs::copy(releases / "game-3", folder / "Game", fs::copy_options::recursive);
        writeFile(folder / "Game/app_game_version.json",
                  R"({"update":{"name":"app_game","version":")" + c.installedVersion + R"("}})");
        if (c.spoil) {
            c.spoil(folder / "Game");
        }
        // The snapshots are taken after spoiling, so an unchanged result shows the damage was only
        // reported, not repaired.
        const auto before = treeOf(folder / "Game");
        const auto storageBefore = treeOf(folder / "storage");
        const auto gameBefore = readText(folder / "Game/data/big.pak");

        auto launcher = folder.start({"verifyAppGame"});
        const int exitCode = launcher->wait();

        EXPECT_EQ(readText(folder.path().string() + "/launcher-1.out"), c.report) << folder.log();
        EXPECT_EQ(exitCode, c.exitCode);
        if (!c.logLine.empty()) {
            EXPECT_NE(folder.log().find(c.logLine), std::string::npos) << folder.log();
        }
        // The mode only reads: no file is created, changed or repaired.
        EXPECT_EQ(treeOf(folder / "Game"), before);
        EXPECT_EQ(treeOf(folder / "storage"), storageBefore);
        EXPECT_TRUE(readText(folder / "Game/data/big.pak") == gameBefore);
        // An older installation is not read against a list it cannot match.
        if (c.installedVersion != "3") {
            // The list's path must not be requested at all for a version that differs from the
            // release.
            EXPECT_TRUE(server.requestsFor(kList).empty());
        }
        EXPECT_TRUE(server.unexpectedRequests().empty());
    }
}

}  // namespace
