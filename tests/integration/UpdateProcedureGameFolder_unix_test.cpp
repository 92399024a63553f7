// A full game update whatever the game folder is: a link to a folder on the same volume or on
// another one (players move big games to another disk and link them back), a folder that is a
// volume of its own and so cannot be renamed, and one that cannot be written at all. The other
// volumes are small real file systems (tmpfs) mounted in a mount namespace of the test's own,
// so nothing of the machine is touched and the mounts end with the process. Needs root (the
// suite's user); skipped elsewhere.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_game;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::readAll;
using ZipTest::treeOf;
using ZipTest::writeAll;

const std::vector<std::pair<std::string, std::string>> kKept = {
    {"KQ.Storage/save.dat", "save"}, {"windows/bg.bmp", "bg"}, {".rum/uuid", "id"}};

const std::vector<std::string> kOldTree = {".rum/",
                                           ".rum/uuid",
                                           "KQ.Storage/",
                                           "KQ.Storage/save.dat",
                                           "app_game_version.json",
                                           "data/",
                                           "data/level1.bin",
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

bool mountTmpfs(const fs::path& at, const char* options = "size=256m") {
    fs::create_directories(at);
    return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
}

// The game folder as the case makes it; returns where its content really lives.
struct FolderCase {
    const char* label;
    std::function<fs::path(const fs::path& game)> make;
    Launcher::RESULT_CODE result;
    // A line the update logs, with "{real}" for where the content lives.
    std::string logged;
    // Whether a refused rename is reported as a file error.
    bool renameRefused;
};

std::string withReal(std::string text, const fs::path& real) {
    const std::string marker = "{real}";
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) {
        text.replace(at, marker.size(), real.string());
    }
    return text;
}

TEST(UpdateProcedureGameFolderTest, TheReleaseReplacesTheGameWhereverItLives) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "mounting is not permitted here (no mount namespace of our own: "
                     << std::strerror(errno) << "), so no second volume";
    }
    const fs::path elsewhere = Scene::root() / "elsewhere";
    const FolderCase cases[] = {
        {"a link to a folder on the same volume",
         [&](const fs::path& game) {
             fs::create_directories(elsewhere / "Game");
             fs::create_directory_symlink(elsewhere / "Game", game);
             return elsewhere / "Game";
         },
         Launcher::SUCCESS, "swap {real} : put the new folder in place from {real}.staging", false},
        {"a relative link to a folder on another volume",
         [&](const fs::path& game) {
             const fs::path disk = Scene::root() / "disk";
             EXPECT_TRUE(mountTmpfs(disk)) << std::strerror(errno);
             fs::create_directories(disk / "Games/Game");
             fs::create_directory_symlink("../disk/Games/Game", game);
             return disk / "Games/Game";
         },
         Launcher::SUCCESS, "swap {real} : put the new folder in place from {real}.staging", false},
        {"a folder that is a volume of its own",
         [&](const fs::path& game) {
             EXPECT_TRUE(mountTmpfs(game)) << std::strerror(errno);
             return game;
         },
         Launcher::SUCCESS,
         "swap {real} : the folder cannot be renamed, its files are replaced in place", true},
        {"a folder on a volume that refuses every change",
         [&](const fs::path& game) {
             EXPECT_TRUE(mountTmpfs(game)) << std::strerror(errno);
             return game;
         },
         Launcher::FAIL_TO_RENAME_FILE, "install {real} : failed, the replaced files are put back",
         true},
    };
    const std::string release2 =
        zipBytes({fileEntry("game.swf", "game 2.0.0"), fileEntry("data/level2.bin", "level 2")});
    Scene scene;
    scene.publish(app_game, {"2.0.0", {release2}, {}});
    // Without its trailing separator, so the folder itself can be a link.
    const fs::path game = Scene::folderOfTarget(app_game).parent_path();
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Scene::downloadFolder());
        const fs::path real = c.make(game);
        writeAll(game / "game.swf", "game 1.0.0");
        writeAll(game / "data/level1.bin", "level 1");
        for (const auto& [name, content] : kKept) {
            writeAll(game / name, content);
        }
        writeRecord(app_game, "1.0.0");
        Launcher::versionRecord(app_game).version = "1.0.0";
        const bool readOnly = c.result != Launcher::SUCCESS;
        if (readOnly) {
            ASSERT_EQ(::mount(nullptr, game.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        }
        Observed observed;

        EXPECT_EQ(scene.update(app_game), c.result) << ::testing::PrintToString(observed.lines());

        EXPECT_TRUE(observed.logged(withReal(c.logged, real)));
        const auto errors = observed.fileErrors();
        EXPECT_EQ(std::any_of(errors.begin(), errors.end(),
                              [](const auto& error) { return error.where == "rename"; }),
                  c.renameRefused);
        // The game folder is what it was (a link stays a link to the same place), and holds
        // one whole release with the player's entries.
        EXPECT_EQ(fs::is_symlink(game), real != game);
        EXPECT_TRUE(fs::equivalent(game, real));
        EXPECT_EQ(treeOf(real), readOnly ? kOldTree : kNewTree);
        EXPECT_EQ(readAll(real / "game.swf"), readOnly ? "game 1.0.0" : "game 2.0.0");
        for (const auto& [name, content] : kKept) {
            EXPECT_EQ(readAll(real / name), content) << name;
        }
        EXPECT_EQ(recordOnDisk(app_game).first, readOnly ? "1.0.0" : "2.0.0");
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_game));
        for (const fs::path& leftover :
             {fs::path(real.string() + ".staging"), fs::path(real.string() + ".old"),
              fs::path(game.string() + ".staging"), fs::path(game.string() + ".old")}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << leftover;
        }

        if (fs::is_symlink(game)) {
            fs::remove(game);
        } else {
            ::umount2(game.c_str(), MNT_DETACH);
        }
        fs::remove_all(game);
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
