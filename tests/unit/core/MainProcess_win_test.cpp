#include "core/MainProcess_win.h"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstring>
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
#include "update/UpdateInfo.h"
#include "util/Text.h"

// The Windows process layer: the name of the single-instance mutex, the write probe, the
// filtered file-error report, the app loader checks and the relaunches.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using CoreTest::SingleInstanceTest;

TEST_F(SingleInstanceTest, TheMutexIsTheNamedOneOfTheSession) {
    CMainProcess_Win first(none);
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
    CMainProcess_Win process(none);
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

// A 32-bit Windows executable's headers (a program without code): enough for the system to
// tell its kind.
std::string pe32Image() {
    std::string image(0x400, '\0');
    auto put = [&image](std::size_t offset, std::uint32_t value, std::size_t size) {
        std::memcpy(&image[offset], &value, size);
    };
    image[0] = 'M';
    image[1] = 'Z';
    put(0x3C, 0x40, 4);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t header = 0x44;
    put(header + 0, 0x014C, 2);   // i386
    put(header + 16, 0xE0, 2);    // optional header size
    put(header + 18, 0x0102, 2);  // executable, 32-bit
    const std::size_t optional = header + 20;
    put(optional + 0, 0x10B, 2);  // PE32
    put(optional + 28, 0x400000, 4);
    put(optional + 32, 0x1000, 4);
    put(optional + 36, 0x200, 4);
    put(optional + 40, 4, 2);
    put(optional + 48, 4, 2);
    put(optional + 56, 0x1000, 4);  // image size
    put(optional + 60, 0x200, 4);   // header size
    put(optional + 68, 2, 2);       // GUI
    put(optional + 72, 0x100000, 4);
    put(optional + 76, 0x1000, 4);
    put(optional + 80, 0x100000, 4);
    put(optional + 84, 0x1000, 4);
    put(optional + 92, 16, 4);
    return image;
}

TEST(ProcessLayerInFolderTest, TheAppLoaderMustMatchTheReleaseArchitecture) {
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder{"arch-check"};
        expectCopyPassed(LauncherTest::runCurrentTestInCopy(folder.path(), "launcher.exe"));
        return;
    }
    wchar_t none[1] = L"";
    CMainProcess_Win process(none);
    const fs::path loader(appLoaderDirectory());
    const fs::path recordFile(versionFilePath(app_loader));
    enum class Executable { None, Text, Pe32, Pe64 };
    struct Case {
        const char* label;
        std::string version;
        bool folder;
        Executable executable;
        std::string releaseArch;
        std::string problem;
    };
    const Case cases[] = {
        {"no version", "", true, Executable::Pe64, "x64", "empty version"},
        {"no folder", "1.0", false, Executable::None, "x64", "not exists path"},
        {"no executable", "1.0", true, Executable::None, "x64",
         "not exists app loader executable file!(ZOzar.exe)"},
        {"same architecture, 64-bit", "1.0", true, Executable::Pe64, "X64", ""},
        {"same architecture, 32-bit", "1.0", true, Executable::Pe32, "x86", ""},
        {"unknown release architecture", "1.0", true, Executable::Pe64, "unified", ""},
        {"executable of unknown kind", "1.0", true, Executable::Text, "x86", ""},
        {"64-bit app loader, 32-bit release", "1.0", true, Executable::Pe64, "x86",
         "MISMATCH_ARCHITECTURE"},
        {"32-bit app loader, 64-bit release", "1.0", true, Executable::Pe32, "x64",
         "MISMATCH_ARCHITECTURE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(loader);
        if (c.folder) {
            fs::create_directories(loader);
        }
        switch (c.executable) {
            case Executable::None:
                break;
            case Executable::Text:
                std::ofstream(loader / "ZOzar.exe") << "not a program";
                break;
            case Executable::Pe32:
                std::ofstream(loader / "ZOzar.exe", std::ios::binary) << pe32Image();
                break;
            case Executable::Pe64:
                fs::copy_file(FAKE_APP_LOADER_PATH, loader / "ZOzar.exe");
                break;
        }
        fs::create_directories(recordFile.parent_path());
        std::ofstream(recordFile) << R"({"update":{"name":"app_loader","version":")" << c.version
                                  << R"("}})";
        CVersionInfo record(app_loader, versionFilePath(app_loader));
        CUpdateINFO manifest;
        manifest.arch = c.releaseArch;
        EXPECT_EQ(process.checkUpdatePath(app_loader, record, manifest), c.problem);
        const bool mismatch = c.problem == "MISMATCH_ARCHITECTURE";
        EXPECT_EQ(fs::exists(loader), c.folder && !mismatch);
        EXPECT_EQ(fs::exists(recordFile), !mismatch);
    }
    // The game has no executable to check.
    fs::create_directories(gameDirectory());
    CVersionInfo gameRecord(app_game, L"");
    gameRecord.version = "1.0";
    CUpdateINFO manifest;
    manifest.arch = "x86";
    EXPECT_EQ(process.checkUpdatePath(app_game, gameRecord, manifest), "");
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
    CMainProcess_Win process(none);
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
