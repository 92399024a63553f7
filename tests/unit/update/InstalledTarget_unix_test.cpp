/*
 * On Linux, tests appLoaderArchKind, which reads ZOzar.exe in a folder. On ELF and PE heads built
 * in memory it is expected to give 1 for 32-bit, 2 for 64-bit and 0 for anything else. It then
 * tests checkInstalledTarget for the app loader inside a copy of this program started from its own
 * launcher folder. Each case writes a version record and, optionally, the loader folder and
 * executable, then expects the problem text; a mismatch must remove both the folder and the
 * record. The game target is expected to pass without any executable.
 */
#include "update/InstalledTarget.h"

#include <gtest/gtest.h>

#include <cstdint>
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
#include "util/Text.h"

// Linux: the installed-target checks and the executable header they read the app loader's
// architecture from.
namespace Launcher {
namespace {

namespace fs = std::filesystem;

TEST(ExecutableKindTest, TheHeaderTellsTheArchitecture) {
    LauncherTest::ScratchFolder folder{"executable-kind"};
    // A 0x90-byte PE head: MZ, then the offset at 0x3C pointing to 0x80, the PE signature there,
    // and the machine field at 0x84 in little-endian order.
    auto pe = [](std::uint16_t machine) {
        std::string image(0x90, '\0');
        image[0] = 'M';
        image[1] = 'Z';
        image[0x3C] = static_cast<char>(0x80);
        image.replace(0x80, 4, std::string("PE\0\0", 4));
        image[0x84] = static_cast<char>(machine & 0xFF);
        image[0x85] = static_cast<char>(machine >> 8);
        return image;
    };
    struct Case {
        const char* label;
        std::optional<std::string> content;
        int kind;
    };
    // The ELF cases put the class byte, 1 or 2, right after the magic. ARM64 is neither kind.
    // Cutting the PE at 0x82 keeps only "PE" and loses the rest of the signature and the machine
    // field, so the kind is 0.
    const Case cases[] = {
        {"32-bit ELF",
         std::string("\x7F"
                     "ELF\x01\x01\x01",
                     7) +
             std::string(60, '\0'),
         1},
        {"64-bit ELF",
         std::string("\x7F"
                     "ELF\x02\x01\x01",
                     7) +
             std::string(60, '\0'),
         2},
        {"32-bit PE", pe(0x014C), 1},
        {"64-bit PE", pe(0x8664), 2},
        {"ARM64 PE", pe(0xAA64), 0},
        {"PE offset beyond the end", pe(0x8664).substr(0, 0x82), 0},
        {"script", std::string("#!/bin/sh\nexit 0\n"), 0},
        {"empty", std::string(), 0},
        {"missing", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removed first so that the missing case finds no file left over from the previous case.
        fs::remove(folder / "ZOzar.exe");
        if (c.content) {
            folder.write("ZOzar.exe", *c.content);
        }
        EXPECT_EQ(appLoaderArchKind(folder.folderText()), c.kind);
    }
}

// An ELF head with the given class byte after the magic, 4 + 1 + 59 = 64 bytes in all.
std::string elfImage(unsigned char elfClass) {
    return std::string(
               "\x7F"
               "ELF",
               4) +
           static_cast<char>(elfClass) + std::string(59, '\0');
}

// The checks run in a copy of this test program placed in a launcher folder of its own, so
// the launcher, app loader and game folders are the test's.
TEST(InstalledTargetInFolderTest, TheAppLoaderMustMatchTheReleaseArchitecture) {
    // Outside the copied run, copy this program into a scratch folder as launcher.exe, run this
    // one test there and require it to pass; the copy takes the branch below.
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder{"arch-check"};
        const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "launcher.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // A run that matched no test would also exit with 0, so one passed test is required as
        // well.
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
        return;
    }
    const fs::path loader(WideToUtf8(appLoaderDirectory()));
    const fs::path recordFile(WideToUtf8(versionFilePath(app_loader)));
    struct Case {
        const char* label;
        std::string version;
        std::optional<std::string> executable;  // nothing: no app loader folder at all
        std::string releaseArch;
        std::string problem;
    };
    // The release architecture compares ignoring case (X64 matches). An unknown release
    // architecture or an executable of unknown kind is accepted; only a known mismatch fails.
    const Case cases[] = {
        {"no version", "", elfImage(2), "x64", "empty version"},
        {"no folder", "1.0", std::nullopt, "x64", "not exists path"},
        {"no executable", "1.0", std::string(), "x64",
         "not exists app loader executable file!(ZOzar.exe)"},
        {"same architecture", "1.0", elfImage(2), "X64", ""},
        {"unknown release architecture", "1.0", elfImage(2), "unified", ""},
        {"executable of unknown kind", "1.0", std::string("#!/bin/sh\n"), "x86", ""},
        {"other architecture", "1.0", elfImage(2), "x86", "MISMATCH_ARCHITECTURE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(loader);
        if (c.executable) {
            fs::create_directories(loader);
            // An empty string means the folder exists but holds no ZOzar.exe.
            if (!c.executable->empty()) {
                std::ofstream(loader / "ZOzar.exe", std::ios::binary) << *c.executable;
            }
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
        // On a mismatch, the loader folder and its version record are both expected to be gone;
        // otherwise both stay as the case left them.
        EXPECT_EQ(fs::exists(loader), c.executable.has_value() && !mismatch);
        EXPECT_EQ(fs::exists(recordFile), !mismatch);
    }
    // The game has no executable to check.
    fs::create_directories(WideToUtf8(gameDirectory()));
    // The record has an empty path; only the version is set.
    CVersionInfo gameRecord(app_game, L"");
    gameRecord.version = "1.0";
    CUpdateINFO manifest;
    manifest.arch = "x86";
    EXPECT_EQ(checkInstalledTarget(app_game, gameRecord, manifest), "");
}

}  // namespace
}  // namespace Launcher
