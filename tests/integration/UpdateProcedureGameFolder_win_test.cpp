// A full game update while other programs hold the game open, as they do on Windows: an
// explorer window holds the folder itself (without letting it be renamed), a crash reporter
// one of the player's files. The folder then cannot be swapped whole; its files are replaced
// one by one, and the held ones are left alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// An open handle of another program; folders open too.
class HeldOpen {
public:
    HeldOpen(const fs::path& path, DWORD share)
        : handle_(::CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~HeldOpen() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

bool loggedFragment(const Observed& observed, const std::string& fragment) {
    const auto lines = observed.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    });
}

TEST(UpdateProcedureGameFolderTest, AGameHeldOpenIsReplacedFileByFile) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    struct Case {
        const char* label;
        // Below the game folder; "" for the folder itself.
        const char* held;
        DWORD share;
        // Whether the folder is certain to refuse its rename.
        bool refusesRename;
    };
    const Case cases[] = {
        {"the folder, as an explorer window holds it", "", FILE_SHARE_READ | FILE_SHARE_WRITE,
         true},
        {"a kept file, as a crash reporter holds it", "KQ.Storage/crash.log", FILE_SHARE_READ,
         false},
    };
    const std::vector<std::string> newTree = {"KQ.Storage/",
                                              "KQ.Storage/crash.log",
                                              "KQ.Storage/save.dat",
                                              "app_game_version.json",
                                              "data/",
                                              "data/level2.bin",
                                              "game.swf"};
    Scene scene;
    scene.publish(
        app_game,
        {"2.0.0",
         {zipBytes({fileEntry("game.swf", "game 2.0.0"), fileEntry("data/level2.bin", "level 2")})},
         {}});
    const fs::path game = Scene::folderOfTarget(app_game);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(game);
        writeAll(game / "game.swf", "game 1.0.0");
        writeAll(game / "data/level1.bin", "level 1");
        writeAll(game / "KQ.Storage/save.dat", "save");
        writeAll(game / "KQ.Storage/crash.log", "crash");
        writeRecord(app_game, "1.0.0");
        Launcher::versionRecord(app_game).version = "1.0.0";
        Observed observed;
        HeldOpen held(game / c.held, c.share);
        ASSERT_TRUE(held.isOpen());

        EXPECT_EQ(scene.update(app_game), Launcher::SUCCESS);

        if (c.refusesRename) {
            EXPECT_TRUE(loggedFragment(
                observed, " : the folder cannot be renamed, its files are replaced in place"));
        }
        EXPECT_EQ(treeOf(game), newTree);
        EXPECT_EQ(readAll(game / "game.swf"), "game 2.0.0");
        EXPECT_EQ(readAll(game / "KQ.Storage/save.dat"), "save");
        EXPECT_EQ(readAll(game / "KQ.Storage/crash.log"), "crash");
        EXPECT_EQ(recordOnDisk(app_game).first, "2.0.0");
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_game));
        EXPECT_FALSE(fs::exists(Scene::launcherFolder() / "Game.staging"));
        EXPECT_FALSE(fs::exists(Scene::launcherFolder() / "Game.old"));
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
