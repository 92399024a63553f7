// The difference file of a release applied by the patch library, as an update of the app
// loader meets it: a patch that applies, and the ones that do not, which end in the full
// archive or, when the user cancels, in the old release.
#include <PatchBuild.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"
#include "fs/StorageLayout.h"
#include "util/Platform.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_loader;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::readAll;
using ZipTest::treeOf;
using ZipTest::writeAll;

// The two releases as folders, the new one also as the full archive's entries.
void writeOldRelease(const fs::path& folder) {
    writeAll(folder / "ZOzar.exe", ZipTest::randomBytes(200000, 3));
    writeAll(folder / "data/readme.txt", "readme 1.0.0");
    writeAll(folder / "data/obsolete.txt", "gone in 1.0.1");
}

std::vector<ZipTest::Entry> newReleaseEntries() {
    std::string loader = ZipTest::randomBytes(200000, 3);
    loader.replace(5000, 3000, ZipTest::randomBytes(3000, 4));
    return {fileEntry("ZOzar.exe", loader), fileEntry("data/readme.txt", "readme 1.0.1"),
            fileEntry("data/added.txt", "new in 1.0.1")};
}

const std::vector<std::string> kNewTree = {"ZOzar.exe", "data/", "data/added.txt",
                                           "data/readme.txt"};
const std::vector<std::string> kOldTree = {"ZOzar.exe", "data/", "data/obsolete.txt",
                                           "data/readme.txt"};

// By default the difference file is all that is downloaded, and it applies.
struct PatchCase {
    const char* label = "";
    // Done to the installation or the published patch before the update.
    std::function<void(const fs::path& installed, std::string& patch)> damage = {};
    // Asks for a cancel once the difference file is downloaded.
    bool cancelWhileApplying = false;
    Launcher::RESULT_CODE result = Launcher::SUCCESS;
    std::vector<std::string> requestedFiles = {"diff0.rtp"};
    std::vector<std::string> treeAfter = kNewTree;
    std::string versionAfter = "1.0.1";
};

TEST(UpdateProcedurePatchTest, DifferenceFileAppliesOrGivesWayToTheFullArchive) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        installation.placePatchLibrary();
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const PatchCase cases[] = {
        {.label = "the patch applies"},
        {.label = "an old file was changed by the user",
         .damage = [](const fs::path& installed,
                      std::string&) { writeAll(installed / "data/readme.txt", "edited"); },
         .requestedFiles = {"diff0.rtp", "full.zip"}},
        {.label = "a corrupt patch",
         .damage =
             [](const fs::path&, std::string& patch) {
                 for (std::size_t at = patch.size() / 2; at < patch.size(); at += 97) {
                     patch[at] = static_cast<char>(patch[at] ^ 0x5A);
                 }
             },
         .requestedFiles = {"diff0.rtp", "full.zip"}},
        {.label = "a cancel while the patch is applied",
         .cancelWhileApplying = true,
         .result = Launcher::USERCANCELED,
         .treeAfter = kOldTree,
         .versionAfter = "1.0.0"},
    };
    const fs::path releases = Scene::root() / "releases";
    writeOldRelease(releases / "1.0.0");
    for (const auto& entry : newReleaseEntries()) {
        writeAll(releases / "1.0.1" / entry.name, entry.data);
    }
    expapply::buildPatch(releases / "1.0.0", releases / "1.0.1", releases / "diff.rtp",
                         expapply::BuildOptions{});
    const std::string fullArchive = zipBytes(newReleaseEntries());

    Scene scene;
    const fs::path installed = Scene::folderOfTarget(app_loader);
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.label);
        Observed observed;
        fs::remove_all(Scene::downloadFolder());
        fs::remove_all(installed);
        writeOldRelease(installed);
        writeRecord(app_loader, "1.0.0");
        Launcher::CVersionInfo& record = Launcher::versionRecord(app_loader);
        record.version = "1.0.0";
        record.path.clear();
        std::string patch = readAll(releases / "diff.rtp");
        if (c.damage) {
            c.damage(installed, patch);
        }
        fs::remove_all(Scene::cdnRoot());
        Release release{"1.0.1", {fullArchive}, {}};
        release.from.emplace("1.0.0", Payload{patch, sha256Hex(patch), true, true, "rtp"});
        scene.publish(app_loader, release);
        scene.run.cancelRequested = false;
        scene.run.onProgress = {};
        if (c.cancelWhileApplying) {
            scene.run.onProgress = [&scene] {
                if (fs::exists(Scene::downloadFolder() / "diff0.rtp")) {
                    scene.run.cancelByUser();
                }
            };
        }

        EXPECT_EQ(scene.update(app_loader), c.result);

        std::vector<std::string> expectedRequests;
        for (const std::string& file : c.requestedFiles) {
            expectedRequests.push_back("/cdn" + Scene::payloadPath(app_loader, "1.0.1", file));
        }
        EXPECT_EQ(scene.payloadRequests(), expectedRequests);
        EXPECT_EQ(treeOf(installed), c.treeAfter);
        EXPECT_EQ(recordOnDisk(app_loader).first, c.versionAfter);
        if (c.versionAfter == "1.0.1") {
            for (const auto& entry : newReleaseEntries()) {
                EXPECT_EQ(readAll(installed / entry.name), entry.data) << entry.name;
            }
        }
    }
}

// A release whose full item is a difference file: applied by the patch library, like any
// difference file, to an empty folder beside the game, which then takes the game's place with
// the player's entries. One that needs the old files does not apply there, and the game stays.
TEST(UpdateProcedurePatchTest, AFullItemIsAppliedByItsType) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        installation.placePatchLibrary();
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    using Launcher::app_game;
    const fs::path releases = Scene::root() / "releases";
    writeAll(releases / "1.0.0/game.swf", "game 1.0.0");
    writeAll(releases / "2.0.0/game.swf", "game 2.0.0");
    writeAll(releases / "2.0.0/data/level2.bin", ZipTest::randomBytes(5000, 9));
    fs::create_directories(releases / "nothing");
    expapply::buildPatch(releases / "nothing", releases / "2.0.0", releases / "whole.rtp",
                         expapply::BuildOptions{});
    expapply::buildPatch(releases / "1.0.0", releases / "2.0.0", releases / "from-1.rtp",
                         expapply::BuildOptions{});
    struct Case {
        const char* patch;
        Launcher::RESULT_CODE result;
        const char* releaseAfter;
    };
    const Case cases[] = {
        {"whole.rtp", Launcher::SUCCESS, "2.0.0"},
        {"from-1.rtp", Launcher::FAIL_TO_APPLY_RTP, "1.0.0"},
    };
    Scene scene;
    const fs::path game = Scene::folderOfTarget(app_game);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        fs::remove_all(game);
        fs::copy(releases / "1.0.0", game, fs::copy_options::recursive);
        writeAll(game / "KQ.Storage/save.dat", "save");
        writeRecord(app_game, "1.0.0");
        Launcher::versionRecord(app_game).version = "1.0.0";
        const std::string patch = readAll(releases / c.patch);
        scene.publish(app_game, {"2.0.0", Payload{patch, sha256Hex(patch), true, true, "rtp"}, {}});
        Observed observed;

        EXPECT_EQ(scene.update(app_game), c.result);

        // Applied from the download to the staging folder, whatever the separators.
        const auto lines = observed.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            const std::size_t arrow = line.find("full.rtp -> ");
            return line.starts_with("_applyPatch rtp : ") && arrow != std::string::npos &&
                   line.find("Game.staging", arrow) != std::string::npos;
        })) << ::testing::PrintToString(lines);
        // A full item that does not apply is downloaded and tried once more.
        EXPECT_EQ(observed.events("RTPatch.Error").size(), c.result == Launcher::SUCCESS ? 0u : 2u);
        std::vector<std::string> expected = {"KQ.Storage/", "KQ.Storage/save.dat",
                                             "app_game_version.json"};
        for (const std::string& entry : treeOf(releases / c.releaseAfter)) {
            expected.push_back(entry);
            if (entry.back() != '/') {
                EXPECT_EQ(readAll(game / entry), readAll(releases / c.releaseAfter / entry));
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(treeOf(game), expected);
        EXPECT_EQ(readAll(game / "KQ.Storage/save.dat"), "save");
        EXPECT_EQ(recordOnDisk(app_game).first, c.releaseAfter);
        EXPECT_FALSE(fs::exists(Scene::launcherFolder() / "Game.staging"));
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
