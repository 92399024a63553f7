// A run killed at every step of a full game update after the archive was extracted: the next
// run finds the old game or the new one whole (the new one without its record only with the
// note that sends it through the full archive again), and ends with the release installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"
#include "fs/FolderSwap.h"
#include "log/Log.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_game;
using ZipTest::fileEntry;
using ZipTest::readAll;
using ZipTest::treeOf;
using ZipTest::writeAll;

constexpr int kKilledExitCode = 86;

// The log lines of the full archive's steps, in order; the run is killed as the line is
// written, so before the step it announces and after every earlier one.
const std::vector<std::string> kKillPoints = {
    "Update(app_game) try to full update",
    "_applyPatch zip : ",
    "Update(app_game) note the change of its folder",
    " : retire the old folder to ",
    " : keep KQ.Storage",
    " : keep windows",
    " : keep .rum",
    " : put the new folder in place from ",
    "Update(app_game) recorded version 2.0.0",
    "Update(app_game) remove the note of the change of its folder",
    " : remove the old folder ",
};

const std::vector<std::pair<std::string, std::string>> kKept = {
    {"KQ.Storage/save.dat", "save"}, {"windows/bg.bmp", "bg"}, {".rum/uuid", "id"}};

const std::vector<std::string> kOldTree = {".rum/",
                                           ".rum/uuid",
                                           "KQ.Storage/",
                                           "KQ.Storage/save.dat",
                                           "app_game_version.json",
                                           "data/",
                                           "data/level.bin",
                                           "game.swf",
                                           "windows/",
                                           "windows/bg.bmp"};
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

std::string release2() {
    return zipBytes({fileEntry("game.swf", "game 2.0.0"), fileEntry("data/level2.bin", "level 2")});
}

std::vector<std::string> withoutRecord(std::vector<std::string> tree) {
    tree.erase(std::find(tree.begin(), tree.end(), "app_game_version.json"));
    return tree;
}

TEST(UpdateProcedureSwapTest, RunKilledAtAnyStepOfTheSwapConverges) {
    if (!LauncherTest::inCopiedRun()) {
        for (std::size_t point = 0; point < kKillPoints.size(); ++point) {
            SCOPED_TRACE(kKillPoints[point]);
            Installation installation;
            // Each kill point runs in a new Installation as two copies in turn: "kill N" ends at
            // point N, then "next N" starts on whatever that left in the same scratch folder.
            const auto killed = installation.run("kill " + std::to_string(point));
            ASSERT_EQ(killed.exitCode, kKilledExitCode) << killed.output;
            const auto next = installation.run("next " + std::to_string(point));
            EXPECT_EQ(next.exitCode, 0) << next.output;
        }
        return;
    }
    const std::string currentPhase = phase();
    // Both phase names are four letters and a space, so substr(5) is the index: "kill 3" gives 3
    // and kill point " : retire the old folder to ".
    const std::string& killPoint = kKillPoints.at(std::stoul(currentPhase.substr(5)));
    const fs::path game = Scene::folderOfTarget(app_game);
    // rfind with position 0 only matches at the start, so this tests whether the phase begins with
    // "kill".
    if (currentPhase.rfind("kill", 0) == 0) {
        // Lays out 1.0.0 from scratch, with the user's entries beside it, so every kill point
        // starts from the same kOldTree.
        fs::remove_all(game);
        writeAll(game / "game.swf", "game 1.0.0");
        writeAll(game / "data/level.bin", "level 1");
        for (const auto& [name, content] : kKept) {
            writeAll(game / name, content);
        }
        writeRecord(app_game, "1.0.0");
        // The in-memory record is set as well as the file, so the update in this process starts
        // from 1.0.0 and not from whatever was read earlier.
        Launcher::versionRecord(app_game).version = "1.0.0";
        Scene scene;
        scene.publish(app_game, {"2.0.0", {release2()}, {}});
        // A line only has to contain the kill point, which is why the " : ..." entries match.
        // std::_Exit runs no destructors or exit handlers, so the disk is left exactly as the
        // earlier steps left it.
        _Util::registerLogSink([&killPoint](_Util::LogLevel, const char* text) {
            if (std::string(text).find(killPoint) != std::string::npos) {
                std::_Exit(kKilledExitCode);
            }
        });
        // The update is never meant to return: if it does, no line matched the kill point.
        scene.update(app_game);
        ADD_FAILURE() << "not killed";
        return;
    }

    Scene scene;
    // What the next start finds once the interrupted swap is ended: one release, whole.
    ASSERT_TRUE(Launcher::recoverFolderSwap(Launcher::gameDirectory(),
                                            Launcher::stagingFolderOf(Launcher::gameDirectory()),
                                            Launcher::retiredFolderOf(Launcher::gameDirectory()),
                                            {L"KQ.Storage", L"windows", L".rum"}));
    // Only the state the swap recovery leaves counts; there are no further steps before it is
    // judged.
    const std::vector<std::string> found = treeOf(game);
    const bool isOld = found == kOldTree;
    // The new tree may lack its record when the run ended before the record was written; the check
    // below then asks for the unfinished-update note.
    const bool isNew = found == kNewTree || found == withoutRecord(kNewTree);
    EXPECT_TRUE(isOld || isNew) << ::testing::PrintToString(found);
    for (const auto& [name, content] : kKept) {
        EXPECT_EQ(readAll(game / name), content) << name;
    }
    if (isOld) {
        EXPECT_EQ(readAll(game / "game.swf"), "game 1.0.0");
        EXPECT_EQ(recordOnDisk(app_game).first, "1.0.0");
    }
    if (isNew) {
        EXPECT_EQ(readAll(game / "game.swf"), "game 2.0.0");
        // A new tree without a 2.0.0 record is only acceptable when it is marked unfinished, so
        // the next update goes through the full archive again.
        if (recordOnDisk(app_game).first != "2.0.0") {
            EXPECT_TRUE(Launcher::isUpdateUnfinished(app_game));
        }
    }

    // From either the old or the new state, one more update must reach the same end as an update
    // that was never interrupted.
    scene.publish(app_game, {"2.0.0", {release2()}, {}});
    EXPECT_EQ(scene.update(app_game), Launcher::SUCCESS);

    EXPECT_EQ(treeOf(game), kNewTree);
    EXPECT_EQ(readAll(game / "game.swf"), "game 2.0.0");
    for (const auto& [name, content] : kKept) {
        EXPECT_EQ(readAll(game / name), content) << name;
    }
    // The record names the target's folder, "Game", along with the version.
    EXPECT_EQ(recordOnDisk(app_game), std::make_pair(std::string("2.0.0"), std::string("Game")));
    EXPECT_FALSE(Launcher::isUpdateUnfinished(app_game));
    // Neither the staging folder nor the retired folder may outlive the finished update.
    EXPECT_FALSE(fs::exists(Scene::launcherFolder() / "Game.staging"));
    EXPECT_FALSE(fs::exists(Scene::launcherFolder() / "Game.old"));
}

}  // namespace
}  // namespace UpdateProcedureTest
