// Full archives a broken or hostile server hands out, and the run that ends on them: whatever
// goes wrong, the installed game and its record stay byte for byte as they were, nothing is
// written outside the launcher folder, and the next run against a sound server installs the
// release.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_game;
using Launcher::RESULT_CODE;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::readAll;
using ZipTest::treeOf;
using ZipTest::writeAll;

const std::vector<std::pair<std::string, std::string>> kOldGame = {{"game.swf", "game 1.0.0"},
                                                                   {"data/level.bin", "level 1"},
                                                                   {"KQ.Storage/save.dat", "save"},
                                                                   {"windows/bg.bmp", "bg"},
                                                                   {".rum/uuid", "id"}};

const std::vector<std::string> kNewTree = {".rum/",
                                           ".rum/uuid",
                                           "KQ.Storage/",
                                           "KQ.Storage/save.dat",
                                           "app_game_version.json",
                                           "data/",
                                           "data/level2.bin",
                                           "game.swf",
                                           "windows/",
                                           "windows/bg.bmp"};

std::vector<ZipTest::Entry> newGameEntries() {
    return {fileEntry("game.swf", "game 2.0.0"), fileEntry("data/level2.bin", "level 2")};
}

// Rebuilds the game folder from kOldGame and writes the 1.0.0 record on disk, then sets the
// in-memory record to match with an empty path, so each case starts from the same installation
// whatever the previous case left behind.
void installOldGame() {
    const fs::path game = Scene::folderOfTarget(app_game);
    fs::remove_all(game);
    for (const auto& [name, content] : kOldGame) {
        writeAll(game / name, content);
    }
    writeRecord(app_game, "1.0.0");
    Launcher::CVersionInfo& record = Launcher::versionRecord(app_game);
    record.version = "1.0.0";
    record.path.clear();
}

// The whole file in one read (the launcher folder holds this test program, megabytes large).
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from the file's size and filled by one read, so a file in the launcher
    // folder costs a single allocation.
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Every path below `root` with its content (a link as its target), leaving out `skipped`.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::vector<fs::path>& skipped) {
    // A std::map keeps its keys sorted, so two snapshots of the same tree compare equal with ==.
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        bool skip = false;
        for (const fs::path& left : skipped) {
            skip = skip || path == left;
        }
        if (skip) {
            // A skipped path that is a folder is not descended into, so nothing below the CDN root
            // or the download folder's parent is listed.
            it.disable_recursion_pending();
            continue;
        }
        const std::string key = path.lexically_relative(root).string();
        if (it->is_symlink()) {
            found[key] = "-> " + fs::read_symlink(path).string();
        } else if (it->is_directory()) {
            found[key] = "/";
        } else {
            // A hash stands in for the content, which keeps the snapshot small even though the
            // launcher folder holds the test program.
            found[key] = sha256Hex(contentOf(path));
        }
    }
    return found;
}

// The zip bytes with one byte of `content` (stored, not compressed) changed.
std::string withDamagedContent(std::string zip, const std::string& content) {
    // Only the first occurrence is changed. This works because a stored entry's bytes appear
    // verbatim in the zip. For a 24-byte content, the byte at offset at+12 gets bit 0x20 flipped,
    // which breaks the entry's checksum while leaving the headers readable.
    const std::size_t at = zip.find(content);
    EXPECT_NE(at, std::string::npos);
    zip[at + content.size() / 2] = static_cast<char>(zip[at + content.size() / 2] ^ 0x20);
    return zip;
}

// One hostile server: how the release is broken, the result and log line the update must end with,
// and whether the run still installs.
struct HostileCase {
    const char* label;
    // Makes the release the broken server publishes.
    std::function<void(Release&)> breakRelease;
    // Cancels once the extraction has begun.
    bool cancel;
    RESULT_CODE result;
    // "{L}" stands for the launcher folder, "{D}" for the download folder, "{S}" for the
    // native path separator.
    std::string logLine;
    // Whether the release is installed after all (the full archive stands in).
    bool installs;
};

// Replaces every mark with its folder. For example, "{D}full.zip" becomes the download folder's
// path followed by "full.zip", and "{S}" becomes "\" on Windows and "/" elsewhere.
std::string withFolders(std::string line) {
    for (const auto& [mark, folder] :
         {std::pair<std::string, fs::path>{"{L}", Scene::launcherFolder()},
          std::pair<std::string, fs::path>{"{D}", Scene::downloadFolder()},
          std::pair<std::string, fs::path>{"{S}", fs::path("/").make_preferred()}}) {
        for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
            line.replace(at, mark.size(), folder.string());
        }
    }
    return line;
}

TEST(UpdateProcedureHostileTest, BrokenFullArchiveLeavesTheInstalledGameAsItWas) {
    Installation installation;
    // Outside the copied run the test only starts the installation's run and expects exit code 0.
    // The cases below execute inside that copy.
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const std::string good = zipBytes(newGameEntries());
    // The log line the update writes as the full archive starts extracting into Game.staging.
    // Cases that fail only after opening expect it.
    const std::string extracting = "_applyPatch zip : {D}full.zip -> {L}Game.staging{S}";
    const HostileCase cases[] = {
        {"truncated archive",
         [&](Release& release) { release.full.bytes = good.substr(0, good.size() / 2); }, false,
         Launcher::FAIL_TO_OPEN_ZIP_FILE, extracting, false},
        {"entry failing its checksum",
         [](Release& release) {
             ZipTest::Entry stored = fileEntry("data/level2.bin", "stored level two content");
             // Storing the entry uncompressed is what lets withDamagedContent find its bytes in
             // the archive.
             stored.deflate = false;
             release.full.bytes = withDamagedContent(
                 zipBytes({fileEntry("game.swf", "game 2.0.0"), stored}), stored.data);
         },
         false, Launcher::FAIL_TO_READ_ZIP_ITEM, "unzCloseCurrentFile ret -105", false},
        {"entry climbing out with ..",
         [](Release& release) {
             release.full.bytes = zipBytes(
                 {fileEntry("game.swf", "game 2.0.0"), fileEntry("../../../escaped.txt", "out")});
         },
         false, Launcher::FAIL_TO_UNZIP, "[validateArchive] refused entry : ../../../escaped.txt",
         false},
        {"absolute entry",
         [](Release& release) {
             release.full.bytes =
                 zipBytes({fileEntry("game.swf", "game 2.0.0"),
                           fileEntry((Scene::root() / "absolute.txt").string(), "out")});
         },
         false, Launcher::FAIL_TO_UNZIP,
         "[validateArchive] refused entry : " + (Scene::root() / "absolute.txt").string(), false},
        {"link leading out of the folder",
         [](Release& release) {
             release.full.bytes =
                 zipBytes({fileEntry("game.swf", "game 2.0.0"),
                           ZipTest::linkEntry("out", "../../.."), fileEntry("out/pwned", "x")});
         },
         false, Launcher::FAIL_TO_UNZIP,
         "[validateArchive] link target out of the folder : out -> ../../..", false},
        {"not an archive",
         [](Release& release) { release.full.bytes = "this is not a zip archive at all"; }, false,
         Launcher::FAIL_TO_OPEN_ZIP_FILE, extracting, false},
        {"difference file missing on the server",
         [](Release& release) {
             // A difference file from 1.0.0 is offered alongside the full archive. The case
             // expects the run to log that it falls back to the full update, and to succeed with
             // the sound archive.
             release.from.emplace("1.0.0", Payload{"patch", "", true, false, "rtp"});
         },
         false, Launcher::SUCCESS, "Update(app_game) try to full update", true},
        {"more content than the disk holds",
         [](Release& release) {
             // Entries that claim almost 4 GiB each, more than the volume has free even once
             // the old game is gone.
             std::vector<ZipTest::Entry> entries = newGameEntries();
             // Each entry claims just under 4 GiB. The loop adds entries until the claimed total
             // passes the free space. With 10 GiB free, sum runs 0, ~4, ~8 and stops at ~12, which
             // gives three huge entries.
             const std::uint64_t claimed = 0xFFFFFFFEu;
             const std::uint64_t available = fs::space(Scene::launcherFolder()).available;
             for (std::uint64_t sum = 0; sum <= available; sum += claimed) {
                 ZipTest::Entry huge =
                     fileEntry("huge" + std::to_string(entries.size()) + ".bin", "tiny");
                 // The declared size differs from the four bytes actually stored, so only a check
                 // of the declared sizes can see the shortage.
                 huge.declaredSize = claimed;
                 entries.push_back(huge);
             }
             release.full.bytes = zipBytes(entries);
         },
         false, Launcher::NOT_ENOUGH_DISK_FREE_SPACE,
         "Update(app_game) no room for a second copy of {L}Game{S}, checking the archive first",
         false},
        {"cancel while extracting",
         [](Release& release) {
             // The 256 KiB entry keeps extraction running long enough to report progress after
             // Game.staging exists, which gives the cancel a chance to land.
             release.full.bytes =
                 zipBytes({fileEntry("game.swf", "game 2.0.0"),
                           fileEntry("data/big.bin", ZipTest::randomBytes(256 * 1024))});
         },
         true, Launcher::USERCANCELED, extracting, false},
    };
    Scene scene;
    const fs::path game = Scene::folderOfTarget(app_game);
    // The download folder is the launcher's to write; everything else must stay as it was.
    const std::vector<fs::path> notInstalled = {Scene::cdnRoot(),
                                                Scene::downloadFolder().parent_path()};
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous case's downloads so that no part or finished file carries over into
        // this case.
        fs::remove_all(Scene::downloadFolder());
        installOldGame();
        // Taken after the old game is installed and before anything is published, so it shows
        // exactly what the failed run must leave untouched.
        const auto before = snapshot(Scene::root(), notInstalled);
        Release release{"2.0.0", {good}, {}};
        c.breakRelease(release);
        // Empties the CDN root so that only this case's release is served.
        fs::remove_all(Scene::cdnRoot());
        scene.publish(app_game, release);
        // Resets the cancel flag and the progress hook for every case, since only the cancel case
        // sets them.
        scene.run.cancelRequested = false;
        scene.run.onProgress = {};
        if (c.cancel) {
            scene.run.onProgress = [&scene] {
                // The cancel is requested only once the staging folder exists, that is, after
                // extraction has begun.
                if (fs::exists(Scene::launcherFolder() / "Game.staging")) {
                    scene.run.cancelByUser();
                }
            };
        }

        {
            // Scoped to this update, so the log check sees only the failing run's lines.
            Observed observed;
            EXPECT_EQ(scene.update(app_game), c.result);
            EXPECT_TRUE(observed.logged(withFolders(c.logLine))) << withFolders(c.logLine);
        }

        // Only the missing-difference case lands here: the full archive installs, and there is no
        // failed state to compare against.
        if (c.installs) {
            EXPECT_EQ(treeOf(game), kNewTree);
            EXPECT_EQ(recordOnDisk(app_game),
                      std::make_pair(std::string("2.0.0"), std::string("Game")));
            continue;
        }
        // Every path outside the download area, the installed game included, must hash exactly as
        // before.
        EXPECT_EQ(snapshot(Scene::root(), notInstalled), before);
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_game));

        // The server is mended.
        scene.run.cancelRequested = false;
        scene.run.onProgress = {};
        fs::remove_all(Scene::cdnRoot());
        // The same release with the sound archive and no difference file.
        scene.publish(app_game, {"2.0.0", {good}, {}});
        EXPECT_EQ(scene.update(app_game), Launcher::SUCCESS);
        EXPECT_EQ(treeOf(game), kNewTree);
        for (const auto& [name, content] : kOldGame) {
            // Entries in subfolders other than data/ belong to the player (storage, windows, .rum)
            // and must keep their old content across the full install.
            if (name.find('/') != std::string::npos && name.rfind("data/", 0) != 0) {
                EXPECT_EQ(readAll(game / name), content) << name;
            }
        }
        EXPECT_EQ(readAll(game / "game.swf"), "game 2.0.0");
        EXPECT_EQ(recordOnDisk(app_game),
                  std::make_pair(std::string("2.0.0"), std::string("Game")));
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
