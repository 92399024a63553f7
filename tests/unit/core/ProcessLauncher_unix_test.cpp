/*
 * Checks the Linux runProcess and isAppLoaderRunning. The program must start in its folder with
 * its parameters split as on Windows and the caller's environment, hold only the standard
 * descriptors, lead its own session and leave no zombie. Each failure must log the call and queue
 * one report, and pkexec's exit codes must map to results. The lookup finds a running app loader
 * through each process's /proc exe link, ignoring letter case.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CoreTestSupport.h"
#include "core/ProcessLauncher.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

// posix_spawn takes the environment explicitly; the lookup test passes this process's own.
extern char** environ;

// Linux: programs are spawned detached, with Windows argument rules, and found through /proc.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using CoreTest::awaitFile;
using CoreTest::writeScript;

// Compared before and after a call, this shows whether that call queued a report.
std::size_t queued() {
    return LogReporter::instance().queuedCount();
}

// Children of this process, running or ended and not yet waited for.
int children() {
    int found = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        // The state is read but not filtered, so ended children that were never waited for (state
        // Z) count too.
        if (parent == self) {
            ++found;
        }
    }
    return found;
}

class RunProcessTest : public ::testing::Test {
protected:
    // The elevation test rewrites PATH; this puts back the value taken when the fixture was built.
    void TearDown() override { SetEnvVar(L"PATH", savedPath.c_str()); }

    const std::wstring savedPath = GetEnvVar(L"PATH");
    LauncherTest::ScratchFolder folder{"run-process"};
};

TEST_F(RunProcessTest, TheProgramStartsInItsFolderWithItsArgumentsAndTheEnvironment) {
    writeScript(folder, "Loader/ZOzar.exe",
                "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
                " printf 'var=%s\\n' \"$RUN_PROCESS_TEST_VAR\"; } > started.txt\n");
    SetEnvVar(L"RUN_PROCESS_TEST_VAR", L"set by the launcher");
    // The doubled trailing separator must still leave the folder itself as the working directory
    // that pwd prints.
    const std::wstring loader = (folder / "Loader").wstring() + L"//";
    EXPECT_EQ(runProcess(loader.c_str(), L"ZOzar.exe",
                         L"env=\"live\" brandName=\"Two Words\" lang=\"en\"", nullptr),
              SUCCESS);
    SetEnvVar(L"RUN_PROCESS_TEST_VAR", nullptr);
    // Each argument is bracketed on its own line, so "Two Words" must come through as one argument
    // with its quotes gone.
    EXPECT_EQ(awaitFile(folder / "Loader/started.txt"),
              (folder / "Loader").string() +
                  "\n[env=live]\n[brandName=Two Words]\n[lang=en]\nvar=set by the launcher\n");
}

TEST_F(RunProcessTest, TheProgramInheritsNoDescriptorAndRunsInItsOwnSession) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(leaked, 3);
    // exec replaces the shell with ls, so /proc/self/fd lists the script's own descriptors and no
    // extra ones from a child.
    writeScript(folder, "probe",
                "ps -o sid= -p $$ > session.txt\n"
                "echo $$ >> session.txt\n"
                "exec ls /proc/self/fd > fds.txt\n");
    EXPECT_EQ(runProcess(folder.path().wstring().c_str(), L"probe", L"", nullptr), SUCCESS);
    ::close(leaked);
    // Only standard input, output and error, and the folder ls reads.
    EXPECT_EQ(awaitFile(folder / "fds.txt"), "0\n1\n2\n3\n");
    std::istringstream session(awaitFile(folder / "session.txt"));
    std::string sid;
    std::string pid;
    // The child leads its own session when its session id equals its process id.
    session >> sid >> pid;
    if (!sid.empty()) {  // ps may be missing; the session is then not checked
        EXPECT_EQ(sid, pid);
    }
}

TEST_F(RunProcessTest, EndedProgramsLeaveNoZombie) {
    writeScript(folder, "quick", "exit 3\n");
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(runProcess(folder.path().wstring().c_str(), L"quick", L"", nullptr), SUCCESS);
    }
    // The five children exit at once. The wait allows time for them to be reaped before any left
    // in the /proc listing counts as a zombie.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Every child has ended by then; one still listed would be a zombie nobody waits for.
    while (children() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(children(), 0);
}

TEST_F(RunProcessTest, FailuresAreReportedWithTheirResult) {
    folder.write("not-executable", "#!/bin/sh\n");
    struct Case {
        const char* label;
        std::wstring directory;
        bool withDirectory;
        std::wstring file;
        RESULT_CODE result;
        std::string logLine;
    };
    const Case cases[] = {
        {"missing file", folder.path().wstring() + L"/", true, L"ZOzar.exe", NOT_EXISTS_RUN_FILE,
         ""},
        {"no directory: the file as given", L"", false, L"not-executable", NOT_EXISTS_RUN_FILE, ""},
        {"no execute permission", folder.path().wstring(), true, L"not-executable",
         FAIL_TO_RUN_PROCESS, "ShellExecute Error d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherTest::CapturedLog log;
        // Taken per case, so each call must queue exactly one report, whichever result it gives.
        const std::size_t before = queued();
        EXPECT_EQ(
            runProcess(c.withDirectory ? c.directory.c_str() : nullptr, c.file, L"a b", nullptr),
            c.result);
        // The log line holds the file name, two spaces and then the parameters.
        EXPECT_EQ(log.count("runProcess : " + WideToUtf8(c.file) + "  a b"), 1u);
        if (!c.logLine.empty()) {
            EXPECT_EQ(log.count(c.logLine), 1u);
        }
        EXPECT_EQ(queued(), before + 1);
    }
}

// "runas" goes through pkexec, found in PATH; these tests put a stand-in there that answers
// like pkexec does.
TEST_F(RunProcessTest, ElevationAnswersBecomeResults) {
    writeScript(folder, "target", "printf '%s\\n' \"$@\" > elevated.txt\n");
    struct Case {
        const char* label;
        std::string pkexec;  // "" for none in PATH
        RESULT_CODE result;
    };
    const Case cases[] = {
        {"granted", "exec 3>&-\ncd \"$(dirname \"$1\")\"\nexec \"$@\"\n", SUCCESS},
        {"declined", "exit 126\n", USERCANCELED},
        {"not authorised", "exit 127\n", FAIL_TO_RUN_PROCESS},
        {"no pkexec", "", FAIL_TO_RUN_PROCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared per case so that a pkexec from an earlier case cannot answer the "no pkexec"
        // case.
        fs::remove_all(folder / "bin");
        // Removed so that awaitFile sees only this case's output.
        fs::remove(folder / "elevated.txt");
        fs::create_directories(folder / "bin");
        if (!c.pkexec.empty()) {
            writeScript(folder, "bin/pkexec", c.pkexec);
        }
        SetEnvVar(L"PATH", ((folder / "bin").wstring() + L":/usr/bin:/bin").c_str());
        const std::size_t before = queued();
        EXPECT_EQ(runProcess(nullptr, (folder / "target").wstring(), L"rerun", L"runas"), c.result);
        SetEnvVar(L"PATH", savedPath.c_str());
        // Only failures queue a report; a declined prompt does not.
        EXPECT_EQ(queued(), before + (c.result == FAIL_TO_RUN_PROCESS ? 1 : 0));
        if (c.result == SUCCESS) {
            EXPECT_EQ(awaitFile(folder / "elevated.txt"), "rerun\n");
        }
    }
}

class AppLoaderLookupTest : public ::testing::Test {
protected:
    LauncherTest::ScratchFolder folder{"loader-lookup"};
};

TEST_F(AppLoaderLookupTest, OnlyTheAppLoaderOfTheFolderCounts) {
    fs::create_directories(folder / "Loader");
    fs::create_directories(folder / "Other");
    // The copy's name differs in letter case from ZOzar.exe but must still count; the copy in
    // Other is never started.
    const fs::path running = folder / "Loader/zozar.EXE";
    fs::copy_file("/bin/sleep", running);
    fs::copy_file("/bin/sleep", folder / "Other/ZOzar.exe");

    const std::string program = running.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until the program image is in place, /proc names the test itself.
    const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    // Polls for up to 1000 × 5 ms = 5 s.
    for (int i = 0; i < 1000 && fs::read_symlink(exe) != running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // No folder named LOADER exists on disk, so a match shows that folders are compared ignoring
    // letter case.
    std::wstring upper = (folder / "LOADER").wstring() + L"/";
    EXPECT_TRUE(isAppLoaderRunning((folder / "Loader").wstring() + L"/"));
    EXPECT_TRUE(isAppLoaderRunning(upper));
    EXPECT_FALSE(isAppLoaderRunning((folder / "Other").wstring() + L"/"));
    // Without a trailing separator the folder does not match.
    EXPECT_FALSE(isAppLoaderRunning((folder / "Loader").wstring()));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The kill is waited for first so the process is fully gone before the lookup runs.
    EXPECT_FALSE(isAppLoaderRunning((folder / "Loader").wstring() + L"/"));
}

}  // namespace
}  // namespace Launcher
