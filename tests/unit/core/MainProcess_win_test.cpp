#include "core/MainProcess_win.h"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "PlatformMainProcess.h"
#include "config/Config.h"
#include "config/UserFolders.h"
#include "config/VersionInfo.h"
#include "core/ProcessLayer.h"
#include "e2e/InstanceTestLock_win.h"
#include "e2e/ProcessTestSupport_win.h"
#include "fs/StorageLayout.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

// The Windows process layer: the name of the single-instance mutex, the write probe, the
// filtered file-error report and the relaunches.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using CoreTest::PlatformMainProcess;
using CoreTest::SingleInstanceTest;

TEST_F(SingleInstanceTest, TheMutexIsTheNamedOneOfTheSession) {
    PlatformMainProcess first(none);
    ASSERT_TRUE(first.acquireSingleInstance());
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"fLauncher made by Tovan Reld and since 2015");
    EXPECT_NE(opened, nullptr);
    if (opened != nullptr) {
        CloseHandle(opened);
    }
    first.releaseSingleInstance();
    opened = OpenMutexW(SYNCHRONIZE, FALSE, L"fLauncher made by Tovan Reld and since 2015");
    EXPECT_EQ(opened, nullptr) << "released: no handle keeps the name alive";
}

// The text field "s@<name>" of the record the reporter last logged as queued (the log holds
// it in the ANSI code page).
std::optional<std::string> lastQueuedText(const LauncherTest::CapturedLog& log, const char* name) {
    const auto lines = log.lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->rfind("LogReporter::enQueue", 0) != 0) {
            continue;
        }
        rapidjson::Document record;
        record.Parse(line->substr(line->find('{')).c_str());
        const std::string member = std::string("s@") + name;
        if (record.HasParseError() || !record.HasMember("~") ||
            !record["~"].HasMember(member.c_str()) || !record["~"][member.c_str()].IsString()) {
            return std::nullopt;
        }
        return WideToUtf8(AnsiToWide(record["~"][member.c_str()].GetString()));
    }
    return std::nullopt;
}

TEST(FileErrorReportTest, RefusedRemovalsAreNotReportedAndTextsArriveAsUtf8) {
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    struct Case {
        const char* label;
        const char* where;
        int code;
        const char* desc;
        std::optional<std::string> reportedDesc;  // nothing: no event
    };
    const Case cases[] = {
        {"refused removal", "remove", 5, "Access denied", std::nullopt},
        {"in any letter case", "REMOVE", 5, "Access denied", std::nullopt},
        {"removal of a file in use", "remove", 32, "Sharing violation", "Sharing violation"},
        {"refused renaming", "rename", 5, "Access denied", "Access denied"},
        {"no operation", nullptr, 5, "Access denied", std::nullopt},
        // A system text in the ANSI code page (Windows-1252 here: e9 is an e with acute).
        {"ANSI text", "rename", 5, "Acc\xE8s refus\xE9", "Acc\xC3\xA8s refus\xC3\xA9"},
        // The filesystem library writes paths in UTF-8: they stay as they are.
        {"UTF-8 path", "remove", 32, "cannot remove [C:\\Users\\Jos\xC3\xA9]",
         "cannot remove [C:\\Users\\Jos\xC3\xA9]"},
    };
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the cases are written for the ANSI code page 1252, not " << GetACP();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherTest::CapturedLog log;
        process.reportFileError(c.where, c.code, c.desc);
        EXPECT_EQ(lastQueuedText(log, "desc"), c.reportedDesc);
    }
}

// The rest runs in a copy of this test program placed in a launcher folder of its own, so
// the launcher, app loader and game folders are the test's.
void expectCopyPassed(const LauncherTest::CopiedRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// Denies the current user adding files to a folder while the object lives.
class AddingFilesDenied {
public:
    explicit AddingFilesDenied(const fs::path& folder) : folder_(folder.wstring()) {
        if (GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &oldAcl_, nullptr,
                                  &descriptor_) != ERROR_SUCCESS) {
            return;
        }
        EXPLICIT_ACCESSW deny{};
        deny.grfAccessPermissions = FILE_ADD_FILE | FILE_WRITE_DATA;
        deny.grfAccessMode = DENY_ACCESS;
        deny.grfInheritance = NO_INHERITANCE;
        BuildTrusteeWithNameW(&deny.Trustee, const_cast<wchar_t*>(L"CURRENT_USER"));
        PACL acl = nullptr;
        if (SetEntriesInAclW(1, &deny, oldAcl_, &acl) == ERROR_SUCCESS) {
            set_ = setAcl(acl);
            LocalFree(acl);
        }
    }
    ~AddingFilesDenied() {
        if (set_) {
            setAcl(oldAcl_);
        }
        if (descriptor_ != nullptr) {
            LocalFree(descriptor_);
        }
    }
    AddingFilesDenied(const AddingFilesDenied&) = delete;
    AddingFilesDenied& operator=(const AddingFilesDenied&) = delete;

    bool isSet() const { return set_; }

private:
    bool setAcl(PACL acl) {
        return SetNamedSecurityInfoW(const_cast<wchar_t*>(folder_.c_str()), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                     nullptr) == ERROR_SUCCESS;
    }

    std::wstring folder_;
    PACL oldAcl_ = nullptr;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    bool set_ = false;
};

TEST(ProcessLayerInFolderTest, TheWriteProbeTellsWhetherAFolderTakesNewFiles) {
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder{"write-probe"};
        fs::create_directories(folder / "Game");
        fs::create_directories(folder / "Loader");
        const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "launcher.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // The copy's reason to skip is the line after its "Skipped".
        const std::size_t skipped = run.output.find(": Skipped");
        if (skipped != std::string::npos) {
            const std::size_t reason = run.output.find('\n', skipped) + 1;
            GTEST_SKIP() << run.output.substr(reason,
                                              run.output.find_first_of("\r\n", reason) - reason);
        }
        return;
    }
    // Checked without the administrator's answer: Wine makes every process an administrator.
    EXPECT_EQ(ProcessLayer::probeWriteAccess(app_game, false), 0);
    EXPECT_TRUE(fs::is_empty(gameDirectory())) << "the probe file is removed";

    const fs::path loader(appLoaderDirectory());
    AddingFilesDenied denied(loader);
    ASSERT_TRUE(denied.isSet());
    if (std::ofstream(loader / "written-anyway")) {
        GTEST_SKIP() << "Wine keeps folder permissions without enforcing them: no folder "
                        "refuses writing here";
    }
    EXPECT_EQ(ProcessLayer::probeWriteAccess(app_loader, false), 1);
}

TEST(ProcessLayerInFolderTest, RelaunchesStartTheLauncherWithTheirArguments) {
    if (!LauncherTest::inCopiedRun()) {
        // Held for the copy too: the per-user "bin" folder is shared with the e2e runs.
        ProcessTest::InstanceTestLock lock;
        LauncherTest::ScratchFolder folder{"relaunch"};
        // The launcher of the folder is the app loader stand-in, which records its start.
        fs::copy_file(FAKE_APP_LOADER_PATH, folder / "launcher.exe");
        expectCopyPassed(LauncherTest::runCurrentTestInCopy(
            folder.path(), "unit_core.exe",
            {{"FAKE_APP_LOADER_RECORD", (folder / "record.txt").string()}}));
        return;
    }
    ASSERT_EQ(loadLauncherConfig(), SUCCESS);
    wchar_t none[1] = L"";
    PlatformMainProcess process(none);
    const fs::path record = launcherDirectory() + std::wstring(L"record.txt");

    EXPECT_EQ(process.relaunch({L"rerun"}), SUCCESS);
    EXPECT_EQ(ProcessTest::awaitRecord(record).arguments, std::vector<std::string>{"rerun"});
    fs::remove(record);

    const fs::path bin = fs::path(userDataDirectory()) / "bin";
    fs::remove(bin / "launcher.exe");
    EXPECT_EQ(process.relaunchFromBin({L"rerun"}), NOT_EXISTS_RUN_FILE);
    fs::create_directories(bin);
    fs::copy_file(FAKE_APP_LOADER_PATH, bin / "launcher.exe");
    EXPECT_EQ(process.relaunchFromBin({L"rerun"}), SUCCESS);
    EXPECT_EQ(ProcessTest::awaitRecord(record).arguments, std::vector<std::string>{"rerun"});
    fs::remove(bin / "launcher.exe");
}

}  // namespace
}  // namespace Launcher
