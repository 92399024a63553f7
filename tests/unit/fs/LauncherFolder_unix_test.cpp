// The accessors and operations that depend on where the launcher executable lives. Each
// test runs its checks inside a copy of this test program placed in a scratch launcher
// folder: the copy's executable path is real, and its process-wide paths start fresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "config/Config.h"
#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"

namespace {

namespace fsys = std::filesystem;
using FsTest::handedDown;
using FsTest::readAll;
using FsTest::wide;
using LauncherTest::inCopiedRun;
using LauncherTest::runCurrentTestInCopy;
using LauncherTest::ScratchFolder;

// Appending an empty component adds a trailing separator, the form in which the folder accessors
// return their paths.
std::wstring handedDownFolder(const char* name) {
    return wide(fsys::path(handedDown(name)) / "");
}

TEST(LauncherFolder, AccessorsFollowTheExecutableAndTheUserFolders) {
    // The test runs twice: the parent lays out a scratch launcher folder, runs a copy of this test
    // inside it and checks only its exit code, while the copy does the real checks against its own
    // executable path.
    if (!inCopiedRun()) {
        ScratchFolder scratch("accessors");
        const auto launcherFolder = scratch / "My Launcher";
        // The folder name holds a space, and the XDG and HOME variables redirect the user folders
        // into the scratch folder, so every expected path is known to both runs.
        const auto run = runCurrentTestInCopy(launcherFolder, "launcher.exe",
                                              {{"TEST_LAUNCHER_FOLDER", launcherFolder.string()},
                                               {"XDG_DATA_HOME", (scratch / "data").string()},
                                               {"XDG_DESKTOP_DIR", (scratch / "desk").string()},
                                               {"HOME", (scratch / "home").string()}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const std::wstring folder = handedDownFolder("TEST_LAUNCHER_FOLDER");
    const std::wstring data = handedDownFolder("XDG_DATA_HOME");
    EXPECT_EQ(Launcher::executablePath(), folder + L"launcher.exe");
    EXPECT_EQ(Launcher::launcherDirectory(), folder);
    // The same address on both calls shows the accessor returns a reference to one kept value, not
    // a fresh string.
    EXPECT_EQ(&Launcher::launcherDirectory(), &Launcher::launcherDirectory());
    // The launcher-relative folders all end in a separator, so names can be appended directly.
    EXPECT_EQ(Launcher::storageDirectory(), folder + L"storage/");
    EXPECT_EQ(Launcher::configDirectory(), folder + L"storage/.config/");
    EXPECT_EQ(Launcher::appLoaderDirectory(), folder + L"Loader/");
    EXPECT_EQ(Launcher::gameDirectory(), folder + L"Game/");
    EXPECT_EQ(Launcher::appDataDirectory(), data);
    EXPECT_EQ(Launcher::desktopDirectory(), handedDownFolder("XDG_DESKTOP_DIR"));
    EXPECT_EQ(Launcher::programFilesDirectory(), L"/opt");
    EXPECT_EQ(Launcher::launcherConfigPath(), folder + L"launcher_config.json");
    EXPECT_EQ(Launcher::inLauncherDirectory(L"launcher.ini"), folder + L"launcher.ini");
    EXPECT_EQ(Launcher::inConfigDirectory(L"url_config.json"),
              folder + L"storage/.config/url_config.json");
    // Trailing separators on the name collapse to one, and an empty name gives the application
    // data folder itself.
    EXPECT_EQ(Launcher::appDataSubdirectory(L"VQX//"), data + L"VQX/");
    EXPECT_EQ(Launcher::appDataSubdirectory(L""), data);

    // The three named targets map to the launcher, Loader and Game folders; 0 and 4 give an empty
    // path.
    const std::vector<std::pair<int, std::wstring>> targets = {
        {Launcher::launcher, folder},
        {Launcher::app_loader, folder + L"Loader/"},
        {Launcher::app_game, folder + L"Game/"},
        {0, L""},
        {4, L""},
    };
    for (const auto& [target, expected] : targets) {
        EXPECT_EQ(Launcher::targetDirectory(target), expected) << target;
    }
}

TEST(LauncherFolder, ConfiguredFoldersAreFixedAtFirstUse) {
    // After the copy ends, the parent checks that the backup folder was made again under the
    // temporary tree and that no user folder was created.
    if (!inCopiedRun()) {
        ScratchFolder scratch("configured");
        const auto run = runCurrentTestInCopy(scratch / "L", "launcher.exe",
                                              {{"XDG_DATA_HOME", (scratch / "data").string()}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(fsys::is_directory(scratch / "data" / ".qztmp" / "VQX_TEST" / "backup"));
        EXPECT_FALSE(fsys::exists(scratch / "data" / "VQX"));  // only the temporary tree is made
        return;
    }
    const std::wstring data = handedDownFolder("XDG_DATA_HOME");
    // The configuration is set before the first call to any of these accessors, because the
    // folders are fixed when first computed.
    Launcher::Config& config = Launcher::Config::getInstance();
    config.pathId = "VQX";
    config.storageName = L"VQX_TEST";
    EXPECT_EQ(Launcher::userDataDirectory(), data + L"VQX/");
    EXPECT_EQ(Launcher::resourceDirectory(), data + L"VQX/windows/");
    EXPECT_EQ(Launcher::appStorageDirectory(), data + L"VQX/KQ.Storage/");
    EXPECT_EQ(Launcher::inResourceDirectory(L"Launcher_bg.bmp"),
              data + L"VQX/windows/Launcher_bg.bmp");
    EXPECT_EQ(Launcher::tempDirectory(), data + L".qztmp/VQX_TEST/");
    // The temporary folder is named after storageName, while the user data, resource and storage
    // folders use pathId.
    EXPECT_EQ(Launcher::backupDirectory(), data + L".qztmp/VQX_TEST/backup/");

    // A later change of the configuration does not move the folders, and a removed
    // temporary folder is not made again by its accessor.
    config.pathId = "OTHER";
    config.storageName = L"OTHER";
    // The temporary folder is removed here, and its accessor still returns the old path without
    // making it again.
    EXPECT_TRUE(Launcher::removePath(Launcher::tempDirectory()));
    EXPECT_EQ(Launcher::userDataDirectory(), data + L"VQX/");
    EXPECT_EQ(Launcher::tempDirectory(), data + L".qztmp/VQX_TEST/");
    EXPECT_FALSE(Launcher::pathExists(Launcher::tempDirectory()));
    // Creating the backup path explicitly restores the temporary tree that the parent checks after
    // the copy exits.
    ASSERT_TRUE(Launcher::createDirectories(Launcher::backupDirectory()));
}

TEST(LauncherFolder, EmptyPathIdMakesTheUserFolderTheApplicationDataFolder) {
    if (!inCopiedRun()) {
        ScratchFolder scratch("empty-path-id");
        const auto run = runCurrentTestInCopy(scratch / "L", "launcher.exe",
                                              {{"XDG_DATA_HOME", (scratch / "data").string()}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const std::wstring data = handedDownFolder("XDG_DATA_HOME");
    // Clearing pathId before first use removes the extra level, so the resource and storage
    // folders sit directly in the data folder.
    Launcher::Config::getInstance().pathId.clear();
    EXPECT_EQ(Launcher::userDataDirectory(), data);
    EXPECT_EQ(Launcher::resourceDirectory(), data + L"windows/");
    EXPECT_EQ(Launcher::appStorageDirectory(), data + L"KQ.Storage/");
}

TEST(LauncherFolder, FindFileSearchesTheFoldersOfEachKindInOrder) {
    // The parent puts "both.bmp" in the launcher folder and in the resource folder, one file only
    // beside the launcher, and "url_config.json" both in the config folder and beside the
    // launcher, so every search order has a visible winner.
    if (!inCopiedRun()) {
        ScratchFolder scratch("find-file");
        scratch.write("L/both.bmp", "launcher copy");
        scratch.write("data/VQX/windows/both.bmp", "downloaded copy");
        scratch.write("L/launcher_only.bmp", "x");
        scratch.write("L/storage/.config/url_config.json", "saved");
        scratch.write("L/url_config.json", "beside");
        const auto run = runCurrentTestInCopy(scratch / "L", "launcher.exe",
                                              {{"XDG_DATA_HOME", (scratch / "data").string()}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    Launcher::Config::getInstance().pathId = "VQX";
    const std::wstring resources = Launcher::resourceDirectory();
    const std::wstring folder = Launcher::launcherDirectory();
    const std::wstring config = Launcher::configDirectory();
    struct Case {
        const wchar_t* name;
        int kind;
        std::wstring expected;
    };
    // Combined kinds try the first folder and fall back to the launcher folder; single kinds never
    // fall back, so "launcher_only.bmp" under SEARCH_RESOURCE gives an empty path; the unnamed
    // kind 7 still finds the resource copy.
    const std::vector<Case> cases = {
        {L"both.bmp", Launcher::SEARCH_RESOURCE_THEN_LAUNCHER, resources + L"both.bmp"},
        {L"both.bmp", 7, resources + L"both.bmp"},
        {L"launcher_only.bmp", Launcher::SEARCH_RESOURCE_THEN_LAUNCHER,
         folder + L"launcher_only.bmp"},
        {L"missing.bmp", Launcher::SEARCH_RESOURCE_THEN_LAUNCHER, L""},
        {L"url_config.json", Launcher::SEARCH_CONFIG_THEN_LAUNCHER, config + L"url_config.json"},
        {L"both.bmp", Launcher::SEARCH_CONFIG_THEN_LAUNCHER, folder + L"both.bmp"},
        {L"both.bmp", Launcher::SEARCH_RESOURCE, resources + L"both.bmp"},
        {L"launcher_only.bmp", Launcher::SEARCH_RESOURCE, L""},
        {L"url_config.json", Launcher::SEARCH_CONFIG, config + L"url_config.json"},
        {L"both.bmp", Launcher::SEARCH_CONFIG, L""},
        {L"url_config.json", Launcher::SEARCH_LAUNCHER, folder + L"url_config.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::findFile(c.name, c.kind), c.expected)
            << FsTest::narrowOf(c.name) << " kind " << c.kind;
    }
    // A predicate decides instead of mere existence.
    const auto onlyLauncherFolder = [&](const std::wstring& path) {
        return path.rfind(folder, 0) == 0 && Launcher::pathExists(path) &&
               path.find(L"storage") == std::wstring::npos;
    };
    // With this predicate, kinds 0 and 1 end up at the copies beside the launcher.
    EXPECT_EQ(Launcher::findFile(L"both.bmp", 0, onlyLauncherFolder), folder + L"both.bmp");
    EXPECT_EQ(Launcher::findFile(L"url_config.json", 1, onlyLauncherFolder),
              folder + L"url_config.json");
}

TEST(LauncherFolder, SweepDeletesLeftoversBesideTheLauncher) {
    // The parent checks the result on disk: files whose last extension starts with ".delete" in
    // any letter case are removed, while "notes.delete.txt", the folder "Game.delete00" and the
    // running "launcher.exe" stay.
    if (!inCopiedRun()) {
        ScratchFolder scratch("sweep");
        const auto folder = scratch / "L";
        for (const char* name : {"L/launcher.exe.delete00", "L/old.DLL.DELETE17", "L/keep.txt",
                                 "L/notes.delete.txt"}) {
            scratch.write(name, "x");
        }
        fsys::create_directories(folder / "Game.delete00");
        const auto run = runCurrentTestInCopy(folder, "launcher.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(fsys::exists(folder / "launcher.exe.delete00"));
        EXPECT_FALSE(fsys::exists(folder / "old.DLL.DELETE17"));
        EXPECT_TRUE(fsys::exists(folder / "keep.txt"));
        EXPECT_TRUE(fsys::exists(folder / "notes.delete.txt"));
        EXPECT_TRUE(fsys::is_directory(folder / "Game.delete00"));
        EXPECT_TRUE(fsys::exists(folder / "launcher.exe"));
        return;
    }
    {
        // The log holds narrow paths, and narrowOf matches them because the scratch paths are
        // ASCII.
        const std::string folder = FsTest::narrowOf(Launcher::launcherDirectory());
        LauncherTest::CapturedLog log;
        Launcher::sweepDeleted();
        auto lines = log.lines();
        // Sorting makes the check independent of the order the folder is read in.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, std::vector<std::string>({"deleting " + folder + "launcher.exe.delete00",
                                                   "deleting " + folder + "old.DLL.DELETE17"}));
    }
    LauncherTest::CapturedLog again;
    // A second sweep finds nothing left and writes no log line.
    Launcher::sweepDeleted();
    EXPECT_TRUE(again.lines().empty());
}

TEST(LauncherFolder, FolderThatCannotBeMadeInsideTheLauncherFolder) {
    if (!inCopiedRun()) {
        ScratchFolder scratch("space-inside");
        scratch.write("L/blocker", "a file where a folder is wanted");
        const auto run = runCurrentTestInCopy(scratch / "L", "launcher.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const std::wstring folder = Launcher::launcherDirectory();
    // The folder cannot be made because "blocker" is a regular file, and this yields
    // FAIL_TO_CREATE_DIRECTORY rather than a space result.
    EXPECT_EQ(Launcher::ensureFreeSpace(folder + L"blocker/Game/", 1),
              Launcher::FAIL_TO_CREATE_DIRECTORY);
    // A folder path given without a trailing separator still succeeds.
    EXPECT_EQ(Launcher::ensureFreeSpace(folder + L"storage", 1), Launcher::SUCCESS);
}

}  // namespace
