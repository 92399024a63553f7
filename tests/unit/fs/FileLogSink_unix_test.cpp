// The file log, run inside copies of this test program: the log level and the log folder
// are read once per process, so every case gets a fresh one.
#include "fs/FileLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"

namespace {

namespace fsys = std::filesystem;
using LauncherTest::inCopiedRun;
using LauncherTest::runCurrentTestInCopy;

// Where the log file is expected to appear. The comments give the environment each case sets up.
enum class LogFolder {
    givenWithTrailingSeparators,  // PLX_LOG_PATH = <scratch>/logs///
    givenButMissing,              // PLX_LOG_PATH = <scratch>/a/b/c
    storageByDefault,             // no PLX_LOG_PATH: <launcher>/storage
    desktopWhenDenied,            // no PLX_LOG_PATH, launcher folder refuses writing
    blockedByAFile,               // PLX_LOG_PATH = <scratch>/blocker/logs, blocker a file
};

struct LogCase {
    const char* name;
    // nullopt leaves PLX_LOG_LEVEL unset. An empty string sets it to empty, which is a different
    // case.
    std::optional<std::string> level;
    LogFolder folder;
    // Whether a log file must exist in the case's folder. Every other candidate folder must stay
    // free of it.
    bool written;
};

// Lets gtest print a parameter by its case name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const LogCase& c) {
    return out << c.name;
}

// An unset, empty or unrecognised level writes nothing. Level names are matched without regard to
// case, and "fatal" still lets the debug messages through.
const std::vector<LogCase> kCases = {
    {"LevelUnset", std::nullopt, LogFolder::givenWithTrailingSeparators, false},
    {"LevelEmpty", "", LogFolder::givenWithTrailingSeparators, false},
    {"LevelUnknownWord", "warn", LogFolder::givenWithTrailingSeparators, false},
    {"LevelInCapitals", "DEBUG", LogFolder::givenWithTrailingSeparators, true},
    {"FatalStillWritesEveryMessage", "fatal", LogFolder::givenButMissing, true},
    {"StorageFolderByDefault", "Info", LogFolder::storageByDefault, true},
    {"DesktopWhenLauncherFolderDenied", "verbose", LogFolder::desktopWhenDenied, true},
    {"FolderThatCannotBeMade", "error", LogFolder::blockedByAFile, false},
};

class FileLogInCopy : public ::testing::TestWithParam<LogCase> {};

// Runs twice. The outer run builds the environment, starts a copy of this program and inspects the
// files. The copy, where inCopiedRun() is true, only logs.
TEST_P(FileLogInCopy, WritesOnlyWhenALevelIsNamed) {
    const LogCase& c = GetParam();
    if (!inCopiedRun()) {
        LauncherTest::ScratchFolder scratch("file-log");
        scratch.write("blocker", "a file where the log folder is wanted");
        const auto launcherFolder = scratch / "L";
        // The desktop folder points into the scratch folder, so the desktop fallback writes to
        // scratch/desk, which `places` checks.
        LauncherTest::EnvironmentList env = {{"XDG_DESKTOP_DIR", (scratch / "desk").string()},
                                             {"PLX_LOG_PATH", ""}};
        if (c.level) {
            env.emplace_back("PLX_LOG_LEVEL", *c.level);
        }
        // Every candidate folder except the blocked one, so a file written in the wrong place is
        // caught.
        const std::vector<std::pair<LogFolder, fsys::path>> places = {
            {LogFolder::givenWithTrailingSeparators, scratch / "logs"},
            {LogFolder::givenButMissing, scratch / "a" / "b" / "c"},
            {LogFolder::storageByDefault, launcherFolder / "storage"},
            {LogFolder::desktopWhenDenied, scratch / "desk"},
        };
        switch (c.folder) {
            case LogFolder::givenWithTrailingSeparators:
                env.emplace_back("PLX_LOG_PATH", (scratch / "logs").string() + "///");
                break;
            case LogFolder::givenButMissing:
                env.emplace_back("PLX_LOG_PATH", (scratch / "a" / "b" / "c").string());
                break;
            case LogFolder::blockedByAFile:
                env.emplace_back("PLX_LOG_PATH", (scratch / "blocker" / "logs").string());
                break;
            case LogFolder::desktopWhenDenied:
                // Handed down to the copy, where WriteAccessHost makes the launcher folder refuse
                // writes, forcing the desktop fallback.
                env.emplace_back("TEST_WRITE_DENIED", "1");
                break;
            case LogFolder::storageByDefault:
                break;
        }
        // The copy is named launcher.exe inside L, which makes L/storage the default log folder.
        const auto run = runCurrentTestInCopy(launcherFolder, "launcher.exe", env);
        // A nonzero exit means the copied test failed or crashed, and its output explains why.
        ASSERT_EQ(run.exitCode, 0) << run.output;

        for (const auto& [place, folder] : places) {
            const auto file = folder / "Output.launcher.log";
            if (!c.written || place != c.folder) {
                EXPECT_FALSE(fsys::exists(file)) << file;
                continue;
            }
            ASSERT_TRUE(fsys::exists(file)) << file;
            std::istringstream content(FsTest::readAll(file));
            std::vector<std::string> lines;
            for (std::string line; std::getline(content, line);) {
                lines.push_back(line);
            }
            // A local time with millisecond precision, such as 2000-01-01T00:00:00.000.
            const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";
            // Exactly two lines: the message logged before registration, the empty message and the
            // second registration add nothing.
            ASSERT_EQ(lines.size(), 2u) << FsTest::readAll(file);
            // "first %d" with 1 must come out formatted, tagged at debug level.
            EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + R"( \[debug\] first 1)")))
                << lines[0];
            EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"( \[debug\] second)")))
                << lines[1];
        }
        return;
    }
    FsTest::WriteAccessHost host(FsTest::handedDown("TEST_WRITE_DENIED") == "1");
    // Nothing is written before registerFileLogSink, so this line must not reach the file.
    Log("logged before the sink is registered");
    Launcher::registerFileLogSink();
    Launcher::registerFileLogSink();  // at most once per process: lines are not doubled
    Log("first %d", 1);
    Log("%s", "");  // empty text writes nothing
    Log("second");
}

// The case name becomes the test name, so a failure names its scenario.
INSTANTIATE_TEST_SUITE_P(Cases, FileLogInCopy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
