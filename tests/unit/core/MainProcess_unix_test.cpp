#include "core/MainProcess_unix.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "CoreTestSupport.h"
#include "PlatformMainProcess.h"
#include "core/InstanceLock_unix.h"
#include "core/ProcessLayer.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

// The Linux process layer: where the single-instance lock lives, the write probe and
// relaunch of an ordinary user and the filtered file-error report.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using CoreTest::PlatformMainProcess;
using CoreTest::SingleInstanceTest;

void becomeOrdinaryUser() {
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0);
}

constexpr char kLockName[] = "fLauncher_made_by_Tovan_Reld_and_since_2015";

TEST_F(SingleInstanceTest, TheLockFileIsTheUsersAndTheLauncherFoldersWhateverTheEnvironment) {
    const std::string folder = instanceLockFolder();
    ASSERT_FALSE(folder.empty());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH), 0u);

    const std::string path = instanceLockPath();
    EXPECT_EQ(path.rfind(folder + "/" + kLockName + "-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".lock");
    // Another launcher folder has a lock of its own.
    EXPECT_NE(instanceLockPath("/opt/other/"), path);

    const std::wstring saved = GetEnvVar(L"XDG_RUNTIME_DIR");
    for (const wchar_t* runtime : {L"", L"/tmp", L"relative/dir", L"/nonexistent/run"}) {
        SCOPED_TRACE(WideToUtf8(runtime));
        SetEnvVar(L"XDG_RUNTIME_DIR", *runtime == L'\0' ? nullptr : runtime);
        EXPECT_EQ(instanceLockPath(), path);
    }
    SetEnvVar(L"XDG_RUNTIME_DIR", saved.empty() ? nullptr : saved.c_str());

    PlatformMainProcess first(none);
    ASSERT_TRUE(first.acquireSingleInstance());
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SingleInstanceTest, TheLockIsNotPassedToStartedPrograms) {
    PlatformMainProcess first(none);
    ASSERT_TRUE(first.acquireSingleInstance());
    int lockDescriptors = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == instanceLockPath()) {
            ++lockDescriptors;
            const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
            EXPECT_NE(flags & FD_CLOEXEC, 0);
        }
    }
    EXPECT_EQ(lockDescriptors, 1);
}

TEST(InstanceLockFolderTest, AnOrdinaryUserGetsAPrivateFolderAndNeverOneAnotherUserMade) {
    const std::string own = std::string("/tmp/") + kLockName + "-65534";
    if (!LauncherTest::inCopiedRun()) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the copy as another user";
        }
        LauncherTest::ScratchFolder folder{"lock-folder"};
        ::chmod(folder.path().c_str(), 0755);
        fs::remove_all(own);
        for (const char* stage : {"fresh", "made by another user"}) {
            SCOPED_TRACE(stage);
            const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "launcher.exe",
                                                                {{"LOCK_FOLDER_STAGE", stage}});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
            // Root makes the user's folder in /tmp before the next start: it must not be used.
            fs::remove_all(own);
            fs::create_directory(own);
            ::chmod(own.c_str(), 0777);
        }
        fs::remove_all(own);
        return;
    }
    becomeOrdinaryUser();
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    const std::string stage = std::getenv("LOCK_FOLDER_STAGE");
    const std::string folder = instanceLockFolder();
    if (stage == "fresh") {
        // Without a runtime folder made by the system (none for this user here) the lock
        // lives in a folder of the user's own, which no one else can enter.
        ASSERT_FALSE(fs::exists("/run/user/65534"));
        ASSERT_EQ(folder, own);
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(process.acquireSingleInstance());
    } else {
        // This user has no home folder to fall back on: the start is refused rather than
        // take a lock another user controls.
        EXPECT_EQ(folder, "");
        EXPECT_FALSE(process.acquireSingleInstance());
        EXPECT_TRUE(fs::is_empty(own));
    }
}

TEST(FileErrorReportTest, RefusedRemovalsAreNotReported) {
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    struct Case {
        const char* where;
        int code;
        bool reported;
    };
    const Case cases[] = {
        {"remove", EACCES, false}, {"REMOVE", EPERM, false}, {"remove", EBUSY, true},
        {"rename", EACCES, true},  {nullptr, EACCES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where == nullptr ? "null" : c.where) + " " +
                     std::to_string(c.code));
        const std::size_t before = LogReporter::instance().queuedCount();
        process.reportFileError(c.where, c.code, "text");
        EXPECT_EQ(LogReporter::instance().queuedCount(), before + (c.reported ? 1 : 0));
    }
}

// The rest runs in a copy of this test program placed in a launcher folder of its own, so
// the launcher, app loader and game folders are the test's. Where it needs an ordinary user,
// the copy gives up root before it starts.
TEST(ProcessLayerInFolderTest, AFolderThatRefusesWritingIsReportedAndElevatedFor) {
    if (!LauncherTest::inCopiedRun()) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the copy as another user";
        }
        LauncherTest::ScratchFolder folder{"write-probe"};
        fs::create_directories(folder / "Game");
        fs::create_directories(folder / "Loader");
        fs::create_directories(folder / "shared");
        ::chmod(folder.path().c_str(), 0755);
        ::chmod((folder / "Game").c_str(), 0555);
        ::chmod((folder / "Loader").c_str(), 0777);
        ::chmod((folder / "shared").c_str(), 0777);
        CoreTest::writeScript(
            folder, "bin/pkexec",
            "printf '%s\\n' \"$@\" > \"$PROBE_RECORD\"\nexit $PROBE_PKEXEC_EXIT\n");
        ::chmod((folder / "bin").c_str(), 0755);
        const auto run = LauncherTest::runCurrentTestInCopy(
            folder.path(), "launcher.exe",
            {{"PATH", (folder / "bin").string() + ":/usr/bin:/bin"},
             {"PROBE_RECORD", (folder / "shared/pkexec.txt").string()}});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
        return;
    }
    becomeOrdinaryUser();
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    EXPECT_EQ(process.probeWriteAccess(app_game), 1);
    EXPECT_EQ(process.probeWriteAccess(app_loader), 0);
    EXPECT_EQ(process.probeWriteAccess(launcher), 1);
    EXPECT_TRUE(fs::is_empty(appLoaderDirectory().c_str())) << "the probe file is removed";

    // The launcher folder refuses writing: the relaunch asks for elevation.
    SetEnvVar(L"PROBE_PKEXEC_EXIT", L"0");
    EXPECT_EQ(process.relaunch({L"rerun"}), SUCCESS);
    const std::string record = getenv("PROBE_RECORD");
    EXPECT_EQ(CoreTest::awaitFile(record), WideToUtf8(executablePath()) + "\nrerun\n");
    SetEnvVar(L"PROBE_PKEXEC_EXIT", L"126");
    EXPECT_EQ(process.relaunch({L"rerun"}), USERCANCELED);
}

TEST(ProcessLayerInFolderTest, FoldersNotMadeYetAreJudgedByTheirNearestExistingParent) {
    if (!LauncherTest::inCopiedRun()) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the copy as another user";
        }
        // A first install: the user's own launcher folder holds only the launcher. The copy
        // also gets a game folder inside a folder it may not write ("locked/Game/").
        LauncherTest::ScratchFolder folder{"first-install"};
        fs::create_directories(folder / "locked");
        ::chmod(folder.path().c_str(), 0755);
        ::chmod((folder / "locked").c_str(), 0555);
        const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "launcher.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(folder / "Game"));
        EXPECT_FALSE(fs::exists(folder / "Loader"));
        return;
    }
    const fs::path launcherFolder = WideToUtf8(launcherDirectory());
    ASSERT_EQ(::chown(launcherFolder.c_str(), 65534, 65534), 0);
    becomeOrdinaryUser();
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    for (const UPDATE target : {launcher, app_loader, app_game}) {
        SCOPED_TRACE(updateName(target));
        EXPECT_EQ(process.probeWriteAccess(target), 0);
    }
    // Nothing is made and no probe file is left behind.
    EXPECT_FALSE(fs::exists(launcherFolder / "Game"));
    EXPECT_FALSE(fs::exists(launcherFolder / "Loader"));
    for (const auto& entry : fs::directory_iterator(launcherFolder)) {
        EXPECT_EQ(entry.path().filename().string().find("_check4write"), std::string::npos);
    }
    // So the relaunch after the launcher replaced itself asks for no elevation.
    EXPECT_FALSE(ProcessLayer::relaunchNeedsElevation(
        [&process](UPDATE target) { return process.isWriteDenied(target); }));

    // Deeper down, the first folder that exists decides.
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"Game/Sub/", 0}, {"locked", 1}, {"locked/Game/", 1}, {"locked/Game/Sub/", 1},
    };
    for (const auto& [below, expected] : cases) {
        SCOPED_TRACE(below);
        EXPECT_EQ(ProcessLayer::probeFolder(Utf8ToWide((launcherFolder / below).string())),
                  expected);
    }
    EXPECT_FALSE(fs::exists(launcherFolder / "locked/Game"));
}

}  // namespace
}  // namespace Launcher
