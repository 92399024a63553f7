/*
 * Checks runProcess and isAppLoaderRunning on Windows with a copy of the program at
 * FAKE_APP_LOADER_PATH. The copy records its arguments, environment and working directory in the
 * file named by FAKE_APP_LOADER_RECORD, and awaitRecord reads that file back. Failures must log
 * the call and queue one report. The lookup must find the running copy by folder, ignoring letter
 * case.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ProcessLauncher.h"
#include "e2e/ProcessTestSupport_win.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

// Windows: programs start through the shell's execute call, and running app loaders are found
// in the process list.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t queued() {
    return LogReporter::instance().queuedCount();
}

class RunProcessTest : public ::testing::Test {
protected:
    // A fresh copy for each test; the variable tells each started copy where to write its record.
    void SetUp() override {
        fs::create_directories(folder / "Loader");
        fs::copy_file(FAKE_APP_LOADER_PATH, folder / "Loader/ZOzar.exe");
        SetEnvVar(L"FAKE_APP_LOADER_RECORD", record.wstring().c_str());
    }
    void TearDown() override { SetEnvVar(L"FAKE_APP_LOADER_RECORD", nullptr); }

    LauncherTest::ScratchFolder folder{"run-process"};
    // Declared after folder, so it is initialised from the created folder.
    const fs::path record = folder / "record.txt";
};

TEST_F(RunProcessTest, TheProgramStartsInItsFolderWithItsArgumentsAndTheEnvironment) {
    SetEnvVar(L"QZ_RUN_PROCESS_TEST", L"set by the launcher");
    // Two trailing separators still make one in the program's path.
    const std::wstring loader = (folder / "Loader").wstring() + L"\\\\";
    EXPECT_EQ(runProcess(loader.c_str(), L"ZOzar.exe",
                         L"env=\"live\" brandName=\"Two Words\" lang=\"en\"", nullptr),
              SUCCESS);
    SetEnvVar(L"QZ_RUN_PROCESS_TEST", nullptr);
    // Waits until the started copy has written its record.
    const ProcessTest::AppLoaderRecord started = ProcessTest::awaitRecord(record);
    EXPECT_EQ(started.arguments,
              (std::vector<std::string>{"env=live", "brandName=Two Words", "lang=en"}));
    // A missing variable shows up as "<unset>" in the failure instead of making at() throw.
    EXPECT_EQ(started.environment.count("QZ_RUN_PROCESS_TEST") != 0
                  ? started.environment.at("QZ_RUN_PROCESS_TEST")
                  : "<unset>",
              "set by the launcher");
    EXPECT_EQ(fs::path(started.workingDirectory), folder / "Loader");
}

TEST_F(RunProcessTest, ElevationIsAskedForWithTheRunasVerb) {
    // Wine starts the program with its full token without asking anyone; on Windows the
    // consent prompt appears, and declining it gives USERCANCELED (not reproducible here).
    const std::wstring program = (folder / "Loader/ZOzar.exe").wstring();
    // A full path with no directory; the verb asks for elevation.
    EXPECT_EQ(runProcess(nullptr, program, L"rerun", L"runas"), SUCCESS);
    EXPECT_EQ(ProcessTest::awaitRecord(record).arguments, std::vector<std::string>{"rerun"});
}

TEST_F(RunProcessTest, FailuresAreReportedWithTheirResult) {
    // The file exists but holds text, so starting it fails instead of giving NOT_EXISTS_RUN_FILE.
    folder.write("Damaged/ZOzar.exe", "not a program");
    struct Case {
        const char* label;
        std::optional<std::wstring> directory;
        std::wstring file;
        RESULT_CODE result;
        std::string logLine;
    };
    const Case cases[] = {
        {"missing file", folder.path().wstring() + L"\\", L"launcher.exe", NOT_EXISTS_RUN_FILE, ""},
        {"no directory: the file as given", std::nullopt, L"no-such-loader.exe",
         NOT_EXISTS_RUN_FILE, ""},
        {"damaged program", (folder / "Damaged").wstring(), L"ZOzar.exe", FAIL_TO_RUN_PROCESS,
         "ShellExecute Error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherTest::CapturedLog log;
        const std::size_t before = queued();
        // The optional tells "no directory" (null) apart from an empty one.
        EXPECT_EQ(runProcess(c.directory ? c.directory->c_str() : nullptr, c.file, L"a b", nullptr),
                  c.result);
        EXPECT_EQ(log.count("runProcess : " + WideToUtf8(c.file) + "  a b"), 1u);
        if (!c.logLine.empty()) {
            EXPECT_EQ(log.count(c.logLine), 1u);
        }
        EXPECT_EQ(queued(), before + 1);
    }
}

class AppLoaderLookupTest : public ::testing::Test {
protected:
    LauncherTest::ScratchFolder folder{"loader-lookup"};
};

TEST_F(AppLoaderLookupTest, OnlyTheAppLoaderOfTheFolderCounts) {
    fs::create_directories(folder / "Loader");
    fs::create_directories(folder / "Other");
    const fs::path running = folder / "Loader/zozar.EXE";
    fs::copy_file(FAKE_APP_LOADER_PATH, running);
    fs::copy_file(FAKE_APP_LOADER_PATH, folder / "Other/ZOzar.exe");

    const std::wstring loader = (folder / "Loader").wstring() + L"\\";
    auto game = ProcessTest::startStayingAppLoader(running, folder / "game");
    ASSERT_TRUE(game->started());
    // Polls for up to 2000 × 5 ms = 10 s until the copy shows up in the process list.
    for (int i = 0; i < 2000 && !isAppLoaderRunning(loader); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(isAppLoaderRunning(loader));
    EXPECT_TRUE(isAppLoaderRunning((folder / "LOADER").wstring() + L"\\"));
    EXPECT_FALSE(isAppLoaderRunning((folder / "Other").wstring() + L"\\"));
    // Without a trailing separator the folder does not match.
    EXPECT_FALSE(isAppLoaderRunning((folder / "Loader").wstring()));

    game.reset();
    // Checked with no polling, so the copy must already have ended once reset returns.
    EXPECT_FALSE(isAppLoaderRunning(loader));
}

}  // namespace
}  // namespace Launcher
