// Updates on a launcher folder whose volume is nearly full: a small real file system (tmpfs)
// mounted over the launcher folder in a mount namespace of the test's own, so nothing of the
// machine is touched and the mount ends with the process. Needs root (the suite's user);
// skipped elsewhere.
#include <PatchBuild.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "UpdateProcedureTestSupport.h"
#include "fs/StorageLayout.h"
#include "patch/RTPatch.h"
#include "util/Platform.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_game;
using Launcher::app_loader;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::readAll;
using ZipTest::treeOf;
using ZipTest::writeAll;

// Mounts an empty tmpfs of `bytes` over the launcher folder; false when the system refuses.
bool mountSmallVolume(std::uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", Scene::launcherFolder().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void unmountSmallVolume() {
    ::umount2(Scene::launcherFolder().c_str(), MNT_DETACH);
}

TEST(UpdateProcedureDiskSpaceTest, NearlyFullVolumeKeepsTheInstalledFilesWhole) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        installation.placePatchLibrary();
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    }
    // Bound before the launcher folder, where it lies, is covered by the small volume.
    ASSERT_TRUE(Launcher::canLoadPatchLibrary());
    const fs::path releases = Scene::root() / "releases";
    const std::string oldLoader = ZipTest::randomBytes(200000, 3);
    std::string newLoader = oldLoader;
    newLoader.replace(5000, 3000, ZipTest::randomBytes(3000, 4));
    writeAll(releases / "1.0.0/ZOzar.exe", oldLoader);
    writeAll(releases / "1.0.1/ZOzar.exe", newLoader);
    expapply::buildPatch(releases / "1.0.0", releases / "1.0.1", releases / "diff.rtp",
                         expapply::BuildOptions{});
    const std::string patch = readAll(releases / "diff.rtp");

    Scene scene;
    {
        SCOPED_TRACE("difference file refused by the patch library");
        // Room for the old loader, not for its new copy beside it.
        if (!mountSmallVolume(256 * 1024)) {
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        }
        const fs::path loader = Scene::folderOfTarget(app_loader);
        writeAll(loader / "ZOzar.exe", oldLoader);
        writeRecord(app_loader, "1.0.0");
        Launcher::versionRecord(app_loader).version = "1.0.0";
        Release release{"1.0.1", {zipBytes({fileEntry("ZOzar.exe", newLoader)})}, {}};
        release.from.emplace("1.0.0", Payload{patch, sha256Hex(patch), true, true, "rtp"});
        scene.publish(app_loader, release);
        Observed observed;

        EXPECT_EQ(scene.update(app_loader), Launcher::NOT_ENOUGH_DISK_FREE_SPACE);

        const auto lines = observed.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("[EXAPATCH_DISK_FULL] freespace : ", 0) == 0;
        }));
        EXPECT_EQ(treeOf(loader), std::vector<std::string>{"ZOzar.exe"});
        EXPECT_TRUE(readAll(loader / "ZOzar.exe") == oldLoader);
        EXPECT_EQ(recordOnDisk(app_loader).first, "1.0.0");
        // The folder is unchanged, so the next run may take the difference file again.
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_loader));
        unmountSmallVolume();
    }
    {
        SCOPED_TRACE("full archive that fits only in place of the old game");
        // Extraction keeps 100 MiB free beyond the content: the volume holds that plus one
        // copy of the game, not two.
        constexpr std::uint64_t kMiB = 1024 * 1024;
        ASSERT_TRUE(mountSmallVolume(100 * kMiB + 3 * kMiB));
        const fs::path game = Scene::folderOfTarget(app_game);
        writeAll(game / "old.bin", std::string(2 * kMiB, 'o'));
        writeAll(game / "KQ.Storage/save.dat", "save");
        writeRecord(app_game, "1.0.0");
        Launcher::versionRecord(app_game).version = "1.0.0";
        scene.publish(
            app_game,
            {"2.0.0", {zipBytes({fileEntry("new.bin", std::string(2 * kMiB, 'n'))})}, {}});
        Observed observed;

        EXPECT_EQ(scene.update(app_game), Launcher::SUCCESS);

        EXPECT_TRUE(observed.logged("Update(app_game) no room for a second copy of " +
                                    Scene::folderOfTarget(app_game).string() +
                                    ", checking the archive first"));
        EXPECT_TRUE(observed.logged("clean dest " + Scene::folderOfTarget(app_game).string()));
        EXPECT_EQ(treeOf(game), (std::vector<std::string>{"KQ.Storage/", "KQ.Storage/save.dat",
                                                          "app_game_version.json", "new.bin"}));
        EXPECT_EQ(readAll(game / "KQ.Storage/save.dat"), "save");
        EXPECT_EQ(recordOnDisk(app_game),
                  std::make_pair(std::string("2.0.0"), std::string("Game")));
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_game));
        unmountSmallVolume();
    }
    // Archives once accepted by the extraction but refused by the check that comes before the
    // folder is emptied: on a nearly full disk such a release never installed.
    const std::pair<const char*, std::vector<std::string>> onceRefused[] = {
        {"archive-link-then-entry-below.zip",
         {"KQ.Storage/", "KQ.Storage/save.dat", "app_game_version.json", "data", "real/",
          "real/a.txt", "real/b.txt"}},
        {"archive-cp437-name.zip",
         {"KQ.Storage/", "KQ.Storage/save.dat", "app_game_version.json", "readme.txt",
          "\xC3\x96lbild.txt"}},
    };
    for (const auto& [file, tree] : onceRefused) {
        SCOPED_TRACE(file);
        // No room for the staged copy beside the old game, room in its place.
        constexpr std::uint64_t kMiB = 1024 * 1024;
        ASSERT_TRUE(mountSmallVolume(100 * kMiB + 3 * kMiB));
        const fs::path game = Scene::folderOfTarget(app_game);
        writeAll(game / "old.bin", std::string(7 * kMiB / 2, 'o'));
        writeAll(game / "KQ.Storage/save.dat", "save");
        writeRecord(app_game, "1.0.0");
        Launcher::versionRecord(app_game).version = "1.0.0";
        scene.publish(
            app_game,
            {"3.0.0", {readAll(fs::path(LAUNCHER_TEST_DATA_DIR) / "archive" / file)}, {}});
        Observed observed;

        EXPECT_EQ(scene.update(app_game), Launcher::SUCCESS);

        EXPECT_TRUE(observed.logged("clean dest " + Scene::folderOfTarget(app_game).string()));
        EXPECT_TRUE(observed.events("unzipError").empty());
        // Sorted as bytes, and a link listed as itself.
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(game);
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().lexically_relative(game).generic_string();
            found.push_back(it->is_directory() && !it->is_symlink() ? name + "/" : name);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = tree;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(readAll(game / "KQ.Storage/save.dat"), "save");
        EXPECT_EQ(recordOnDisk(app_game).first, "3.0.0");
        unmountSmallVolume();
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
