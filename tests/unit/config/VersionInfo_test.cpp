/*
 * Tests CVersionInfo, the version record of one update target, and the functions around it.
 * versionFilePath gives each target's record file, and versionRecord keeps one shared record per
 * target. The launcher's record comes from the program itself, while the other targets read a JSON
 * file whose "update" object holds name, version, path and arch. On a missing, malformed or
 * non-UTF-8 file, or a wrongly typed field, the loaded record falls back to the target's name and
 * empty fields. Saving leaves empty fields out. Each test counts "load from file" lines in a
 * CapturedLog to tell whether a file was read.
 */
#include "config/VersionInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "fs/StorageLayout.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "util/Text.h"

namespace {

using namespace Launcher;
using LauncherTest::CapturedLog;
using LauncherTest::ScratchFolder;

// The launcher's record sits in the launcher folder, the app loader's in the storage folder and
// the game's in the game folder. UPDATE{} and the value 4 have no record file.
TEST(VersionInfo, RecordFileOfEachTarget) {
    EXPECT_EQ(versionFilePath(launcher), launcherDirectory() + L"launcher_version.json");
    EXPECT_EQ(versionFilePath(app_loader), storageDirectory() + L"app_loader_version.json");
    EXPECT_EQ(versionFilePath(app_game), gameDirectory() + L"app_game_version.json");
    EXPECT_EQ(versionFilePath(UPDATE{}), L"");
    EXPECT_EQ(versionFilePath(static_cast<UPDATE>(4)), L"");
}

TEST(VersionInfo, LauncherRecordComesFromTheProgram) {
    ScratchFolder folder{"version"};
    // A file where the launcher's record would be is never read.
    const auto file =
        folder.write("launcher_version.json", R"({"update": {"name": "x", "version": "9.9"}})");
    CapturedLog log;
    // The path is given and the file exists with version 9.9. The record still takes its name and
    // version from the program and keeps no path.
    const CVersionInfo record(launcher, file.wstring());
    EXPECT_EQ(record.type, launcher);
    EXPECT_EQ(record.name, "launcher");
    EXPECT_EQ(record.version, "0.0.0.276");
    EXPECT_EQ(record.path, "");
    EXPECT_EQ(record.sourcePath, L"");
    EXPECT_EQ(log.count("load from file"), 0u);
}

// By default: no file for the app loader, which loads the target's own name and nothing else.
struct RecordCase {
    // The defaults describe an app loader case with no file, where only the name is set. Each case
    // overrides just the fields that differ.
    const char* label = "";
    // With null the path is still passed to the record, but no file is written there.
    const char* content = nullptr;  // null: no file
    UPDATE type = app_loader;
    const char* name = "app_loader";
    const char* version = "";
    const char* path = "";
    const char* arch = "";
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.label;
}

class VersionRecordFile : public ::testing::TestWithParam<RecordCase> {};

TEST_P(VersionRecordFile, LoadsWhatTheFileHolds) {
    const RecordCase& c = GetParam();
    ScratchFolder folder{"version"};
    const auto file = folder / "record.json";
    if (c.content != nullptr) {
        folder.write("record.json", c.content);
    }
    CapturedLog log;
    const CVersionInfo record(c.type, file.wstring());
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.name, c.name);
    EXPECT_EQ(record.version, c.version);
    EXPECT_EQ(record.path, c.path);
    EXPECT_EQ(record.arch, c.arch);
    // The given path is kept even when the file is missing or could not be read.
    EXPECT_EQ(record.sourcePath, file.wstring());
    // Each load through a path logs exactly one line naming the file, whether or not it succeeds.
    EXPECT_EQ(log.count("load from file : " + WideToUtf8(file.wstring())), 1u);
}

// A numeric version is ignored rather than converted. Malformed or non-UTF-8 text leaves every
// field at its default. A target outside the named ones is still read and gets the name
// UnknownType.
INSTANTIATE_TEST_SUITE_P(
    Records, VersionRecordFile,
    ::testing::Values(
        RecordCase{.label = "complete",
                   .content = R"({"update": {"name": "Loader", "version": "1.0.2", "path": "/p",
                       "arch": "x64"}})",
                   .name = "Loader",
                   .version = "1.0.2",
                   .path = "/p",
                   .arch = "x64"},
        RecordCase{
            .label = "only_version", .content = R"({"update": {"version": "3"}})", .version = "3"},
        RecordCase{.label = "version_a_number",
                   .content = R"({"update": {"version": 3}})",
                   .type = app_game,
                   .name = "app_game"},
        RecordCase{.label = "missing_file", .type = app_game, .name = "app_game"},
        RecordCase{.label = "malformed", .content = R"({"update": {"version": "3")"},
        RecordCase{.label = "not_utf8", .content = "{\"update\": {\"version\": \"3\xFF\"}}"},
        RecordCase{.label = "unknown_target",
                   .content = R"({"update": {"version": "3"}})",
                   .type = static_cast<UPDATE>(4),
                   .name = "UnknownType",
                   .version = "3"}),
    [](const auto& info) { return std::string(info.param.label); });

// Without a path, a record for UPDATE{} reads nothing and has an empty name.
TEST(VersionInfo, EmptyRecordLoadsNothing) {
    CapturedLog log;
    const CVersionInfo record(UPDATE{});
    EXPECT_EQ(record.type, UPDATE{});
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.version, "");
    EXPECT_EQ(log.count("load from file"), 0u);
}

TEST(VersionInfo, SavedRecordLeavesEmptyFieldsOutAndLoadsBack) {
    ScratchFolder folder{"version"};
    const auto file = folder / "Game" / "app_game_version.json";
    CVersionInfo record(app_game, file.wstring());
    record.version = "2.0";
    // The record is saved to the path it was built with.
    ASSERT_EQ(record.saveFile(record.sourcePath.c_str()), SUCCESS);

    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The raw text is searched, so the check fails if the key names appear anywhere, even with
    // empty values.
    EXPECT_EQ(text.str().find("path"), std::string::npos);
    EXPECT_EQ(text.str().find("arch"), std::string::npos);

    // Reading the saved file back gives the same values, with path and arch still empty.
    const CVersionInfo loaded(app_game, file.wstring());
    EXPECT_EQ(loaded.name, "app_game");
    EXPECT_EQ(loaded.version, "2.0");
    EXPECT_EQ(loaded.path, "");
    EXPECT_EQ(loaded.arch, "");
}

TEST(VersionInfo, RegistryKeepsOneRecordPerTarget) {
    CVersionInfo& first = versionRecord(app_game);
    CapturedLog log;
    // The second lookup returns the same object and reads no file again.
    CVersionInfo& second = versionRecord(app_game);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(log.count("load from file"), 0u);
    EXPECT_NE(&versionRecord(app_loader), &first);
    EXPECT_EQ(first.sourcePath, versionFilePath(app_game));
    // The launcher's shared record carries the built-in version, just as one built directly does.
    EXPECT_EQ(versionRecord(launcher).version, "0.0.0.276");
}

}  // namespace
