/*
 * On Windows, tests appLoaderArchKind against the system's reading of ZOzar.exe: a copy of
 * FAKE_APP_LOADER_PATH is expected as kind 2, and text, empty and missing files as 0. It then
 * tests checkInstalledTarget for the app loader inside a copy of this program started from its own
 * launcher folder. The cases set the version record, the loader folder and an executable,
 * including a 32-bit one built by pe32Image. Each expects a problem text, and on a mismatch the
 * loader folder and the record must be removed. The game target passes without an executable.
 */
#include "update/InstalledTarget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/VersionInfo.h"
#include "fs/StorageLayout.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"
#include "update/ExecutableKind.h"
#include "update/UpdateInfo.h"

// Windows: the installed-target checks and the system's answer on the app loader's
// executable kind they rely on.
namespace Launcher {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableKindTest, TheSystemTellsTheKind) {
    LauncherTest::ScratchFolder folder{"executable-kind"};
    struct Case {
        const char* label;
        std::optional<std::string> content;  // nothing: the 64-bit stand-in
        bool present;
        int kind;
    };
    const Case cases[] = {
        {"64-bit program", std::nullopt, true, 2},
        {"text", std::string("not a program"), true, 0},
        {"empty", std::string(), true, 0},
        {"missing", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(folder / "ZOzar.exe");
        // Present with content writes that content, present without content copies
        // FAKE_APP_LOADER_PATH, and not present leaves no file.
        if (c.present && c.content) {
            folder.write("ZOzar.exe", *c.content);
        } else if (c.present) {
            fs::copy_file(FAKE_APP_LOADER_PATH, folder / "ZOzar.exe");
        }
        EXPECT_EQ(appLoaderArchKind(folder.folderText()), c.kind);
    }
}

// A 32-bit Windows executable's headers (a program without code): enough for the system to
// tell its kind.
std::string pe32Image() {
    // Apart from the signatures and the fields set below, all 0x400 bytes stay zero.
    std::string image(0x400, '\0');
    // Copies the low size bytes of value in the machine's byte order, which is little-endian on
    // Windows.
    auto put = [&image](std::size_t offset, std::uint32_t value, std::size_t size) {
        std::memcpy(&image[offset], &value, size);
    };
    image[0] = 'M';
    image[1] = 'Z';
    // The PE signature sits at 0x40, so the file header starts right after it, at 0x44.
    put(0x3C, 0x40, 4);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t header = 0x44;
    put(header + 0, 0x014C, 2);   // i386
    put(header + 16, 0xE0, 2);    // optional header size
    put(header + 18, 0x0102, 2);  // executable, 32-bit
    // The optional header follows the 20-byte file header, at 0x58.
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

// The checks run in a copy of this test program placed in a launcher folder of its own, so
// the launcher, app loader and game folders are the test's.
TEST(InstalledTargetInFolderTest, TheAppLoaderMustMatchTheReleaseArchitecture) {
    // Outside the copied run, copy this program into a scratch folder as launcher.exe, run this
    // one test there and require one passed test; the copy takes the branch below.
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder{"arch-check"};
        const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "launcher.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
        return;
    }
    // Used as wide paths directly, with no UTF-8 conversion.
    const fs::path loader(appLoaderDirectory());
    const fs::path recordFile(versionFilePath(app_loader));
    // How a case fills the loader folder: nothing, a text file, the built 32-bit image, or a copy
    // of FAKE_APP_LOADER_PATH.
    enum class Executable { None, Text, Pe32, Pe64 };
    struct Case {
        const char* label;
        std::string version;
        bool folder;
        Executable executable;
        std::string releaseArch;
        std::string problem;
    };
    // A mismatch is expected both ways: a 64-bit loader with an x86 release and a 32-bit loader
    // with an x64 release. X64 matches ignoring case, and an unknown release architecture or
    // executable kind passes.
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
        // The None case leaves the folder empty, or absent when c.folder is false.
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
        // Written again for each case, since a mismatch is expected to delete it.
        std::ofstream(recordFile) << R"({"update":{"name":"app_loader","version":")" << c.version
                                  << R"("}})";
        CVersionInfo record(app_loader, versionFilePath(app_loader));
        CUpdateINFO manifest;
        manifest.arch = c.releaseArch;
        EXPECT_EQ(checkInstalledTarget(app_loader, record, manifest), c.problem);
        const bool mismatch = c.problem == "MISMATCH_ARCHITECTURE";
        // On a mismatch, neither the loader folder nor its version record may remain.
        EXPECT_EQ(fs::exists(loader), c.folder && !mismatch);
        EXPECT_EQ(fs::exists(recordFile), !mismatch);
    }
    // The game has no executable to check.
    fs::create_directories(gameDirectory());
    // The record has an empty path; only the version matters for this check.
    CVersionInfo gameRecord(app_game, L"");
    gameRecord.version = "1.0";
    CUpdateINFO manifest;
    manifest.arch = "x86";
    EXPECT_EQ(checkInstalledTarget(app_game, gameRecord, manifest), "");
}

}  // namespace
}  // namespace Launcher
