#include <sys/file.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "core/InstanceLock_unix.h"
#include "support/TestHttpServer.h"
#include "util/RegEditor.h"
#include "util/Text.h"

// The built launcher as a process: one instance at a time, the relaunch wait, the hand-over
// to a running app loader with the configuration, and the fatal-error text.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProcessTest::AppLoaderRecord;
using ProcessTest::awaitRecord;
using ProcessTest::kFakeFilter;
using ProcessTest::LauncherFolder;
using ProcessTest::recordingAppLoader;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

// The single-instance lock file of the launcher in `folder`, as the launcher finds it.
std::string lockPathOf(const LauncherFolder& folder) {
    return Launcher::instanceLockPath(fs::canonical(folder.path()).string() + "/");
}

// Whether someone holds the lock file (false also when it does not exist yet).
bool isLockHeld(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    ::close(descriptor);
    return held;
}

// The process exists and has not ended (a zombie has).
bool isRunning(pid_t pid) {
    const std::string stat = ProcessTest::readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(") ");
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// The app loader stand-in: this test program copied to "Loader/ZOzar.exe" and started with
// GTEST_FILTER selecting this test. "stay" keeps it running like a game would; "record"
// writes what it was given (arguments, QZ_ variables, descriptors above standard error) to
// FAKE_APP_LOADER_RECORD and ends.
TEST(FakeAppLoader, Run) {
    const char* mode = std::getenv("FAKE_APP_LOADER_MODE");
    if (mode == nullptr) {
        GTEST_SKIP() << "only meaningful as the app loader of a launcher under test";
    }
    if (std::string(mode) == "stay") {
        std::this_thread::sleep_for(120s);
        return;
    }
    std::vector<std::string> lines;
    const std::string commandLine = ProcessTest::readText("/proc/self/cmdline");
    std::size_t start = commandLine.find('\0') + 1;
    while (start < commandLine.size()) {
        const std::size_t end = commandLine.find('\0', start);
        lines.push_back("arg\t" + commandLine.substr(start, end - start));
        start = end + 1;
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("QZ_", 0) == 0) {
            lines.push_back(std::string("env\t") + *entry);
        }
    }
    lines.push_back("cwd\t" + fs::current_path().string());
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (descriptor > 2 && target.rfind("/proc/", 0) != 0) {
            lines.push_back("fd\t" + target);
        }
    }
    const std::string record = std::getenv("FAKE_APP_LOADER_RECORD");
    {
        std::ofstream out(record + ".part");
        for (const std::string& line : lines) {
            out << line << "\n";
        }
    }
    fs::rename(record + ".part", record);
}

TEST(ProcessTest, ARunningAppLoaderIsHandedOverToWithTheConfiguration) {
    TestHttpServer server;
    LauncherFolder folder(server);
    const fs::path appLoader = folder / "Loader/ZOzar.exe";
    fs::create_directories(appLoader.parent_path());
    fs::copy_file("/proc/self/exe", appLoader);

    // The installer marked the installation as new.
    const std::wstring savedConfigHome = GetEnvVar(L"XDG_CONFIG_HOME");
    SetEnvVar(L"XDG_CONFIG_HOME", (folder / "config").wstring().c_str());
    {
        Launcher::CRegEditor editor;
        ASSERT_EQ(editor.CreateKey(Launcher::RegRoot::CurrentUser, "Software\\KAVO\\VQX\\VQX"),
                  Launcher::kRegSuccess);
        ASSERT_EQ(editor.SetValue("new_installed", Launcher::kRegSz, "ok", 2),
                  Launcher::kRegSuccess);
    }

    ProcessTest::Started game(appLoader, {}, appLoader.parent_path(),
                              {{"GTEST_FILTER", kFakeFilter}, {"FAKE_APP_LOADER_MODE", "stay"}},
                              folder / "game");
    const fs::path gameImage = "/proc/" + std::to_string(game.pid()) + "/exe";
    for (int i = 0; i < 2000 && fs::read_symlink(gameImage) != appLoader; ++i) {
        std::this_thread::sleep_for(5ms);
    }

    auto environment = recordingAppLoader(folder);
    // Inherited values of empty settings are removed, not passed on.
    environment["QZ_ENV_siteId"] = "inherited";
    environment["QZ_ENV_tags"] = "inherited";
    auto launcher = folder.start({}, environment);
    EXPECT_EQ(launcher->wait(), 2);
    EXPECT_EQ(launcher->standardError(), "");

    const AppLoaderRecord record = awaitRecord(folder / "app_loader_record.txt");
    ASSERT_TRUE(record.found) << folder.log();
    const std::string launcherFolder = folder.path().string() + "/";
    // Checked while the user's ticket is the launcher folder's.
    ProcessTest::expectConfigurationHandedOver(record, launcherFolder,
                                               launcherFolder + "launcher.exe", true);
    SetEnvVar(L"XDG_CONFIG_HOME", savedConfigHome.empty() ? nullptr : savedConfigHome.c_str());

    EXPECT_EQ(record.workingDirectory, appLoader.parent_path().string());
    // Neither the single-instance lock nor the launcher's log or other files reach it.
    EXPECT_EQ(record.inheritedFiles, std::vector<std::string>{});

    ProcessTest::expectHandOverToRunningGameLogged(folder.log());
}

TEST(ProcessTest, OneLauncherRunsAtATimeAndARelaunchWaitsForItsPredecessor) {
    TestHttpServer server;
    // The first launcher waits for the portal's answer (its body) until the test lets it go
    // on, at most the refresh's time limit of a few seconds.
    Answer stalled = Answer::ok(R"({"urls":{}})");
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer("/v1.4/plx/launcher", stalled);
    LauncherFolder folder(server);

    auto first = folder.start({});
    ASSERT_TRUE(server.waitForRequests(1, 60s));

    // Starts of the same user find the same lock whatever their environment says.
    const fs::path otherRuntime = folder / "other-run";
    fs::create_directories(otherRuntime);
    const ProcessTest::Environment environments[] = {
        {},
        {{"XDG_RUNTIME_DIR", ""}},
        {{"XDG_RUNTIME_DIR", otherRuntime.string()}},
        {{"XDG_RUNTIME_DIR", "/nonexistent/run"}},
        {{"XDG_RUNTIME_DIR", "relative/run"},
         {"HOME", otherRuntime.string()},
         {"TMPDIR", "/var/tmp"}},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.empty() ? std::string("same environment")
                                         : environment.begin()->second);
        auto second = folder.start({}, environment);
        EXPECT_EQ(second->wait(), 1);
        EXPECT_EQ(second->standardError(), "");
    }
    EXPECT_TRUE(fs::is_empty(otherRuntime));

    auto relaunched = folder.start({"rerun"}, {{"XDG_RUNTIME_DIR", ""}});
    std::this_thread::sleep_for(1s);
    server.releaseStalls();
    EXPECT_EQ(first->wait(), 2);
    EXPECT_EQ(relaunched->wait(), 2);
    EXPECT_TRUE(fs::exists(lockPathOf(folder)));
}

TEST(ProcessTest, ARelaunchGivesUpWhenItsPredecessorNeverEnds) {
    TestHttpServer server;
    LauncherFolder folder(server);
    // The predecessor: whoever holds the lock file of the user and the launcher folder.
    const std::string lockPath = lockPathOf(folder);
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    const auto start = std::chrono::steady_clock::now();
    auto relaunched = folder.start({"RERUN"});
    EXPECT_EQ(relaunched->wait(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_EQ(relaunched->standardError(), "");
    ::close(lock);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(ProcessTest, ThePlayerCanStartAgainWhileTheLastTelemetryIsStillSent) {
    TestHttpServer server;
    // The telemetry endpoint takes every batch and never answers.
    Answer stalled = Answer::ok(R"({"statusCode":200})");
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer("/rum", stalled);
    LauncherFolder folder(server);
    const std::string urlConfig =
        R"({"scheme_version":"v1.4","time_stamp":"17380312129540","urls":{"tavro":[")" +
        server.baseUrl() + R"("],"cdn":[")" + server.url("/cdn") +
        R"("]},"rum":{"is_enable":true,"url":")" + server.url("/rum") + R"(","key":"K"}})";
    folder.scratch().write("storage/.config/url_config.json", ScrambleText(urlConfig));
    folder.scratch().write(std::string("storage/.config/") + TestSupport::kSavedUrlConfigSignature,
                           TestSupport::savedUrlConfigSignature(urlConfig));
    // A running game: the launcher hands over to it without updating anything.
    const fs::path appLoader = folder / "Loader/ZOzar.exe";
    fs::create_directories(appLoader.parent_path());
    fs::copy_file("/proc/self/exe", appLoader);
    ProcessTest::Started game(appLoader, {}, appLoader.parent_path(),
                              {{"GTEST_FILTER", kFakeFilter}, {"FAKE_APP_LOADER_MODE", "stay"}},
                              folder / "game");
    const fs::path gameImage = "/proc/" + std::to_string(game.pid()) + "/exe";
    for (int i = 0; i < 2000 && fs::read_symlink(gameImage) != appLoader; ++i) {
        std::this_thread::sleep_for(5ms);
    }

    auto first = folder.start({}, recordingAppLoader(folder));
    ASSERT_TRUE(awaitRecord(folder / "app_loader_record.txt").found) << folder.log();
    // The lock is let go while the launcher still waits for the endpoint's answer.
    const std::string lockPath = lockPathOf(folder);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (isLockHeld(lockPath) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(isRunning(first->pid()));
    EXPECT_EQ(folder.log().find("- failed to perform rum"), std::string::npos)
        << "the lock was held until the send ended";
    auto again = folder.start({}, recordingAppLoader(folder));
    EXPECT_EQ(again->wait(), 2);
    EXPECT_EQ(again->standardError(), "");

    // The last send gives up after a few seconds, not after the post's 30-second limit.
    EXPECT_EQ(first->wait(20s), 2);
    // Cut short: under way when the time was up (42), or started late with what was left (28).
    EXPECT_TRUE(std::regex_search(
        folder.log(), std::regex("- failed to perform rum : curl result code (42|28)")));
    EXPECT_GE(server.requestsFor("/rum").size(), 2u);
}

// The launcher trusts signing keys, so when the telemetry endpoint's TLS handshake fails
// (the loopback server speaks plain HTTP) nothing is posted to its plain-HTTP twin: the API
// key and the run's identifiers stay unsent.
TEST(ProcessTest, TelemetryOverHttpsNeverFallsBackToPlainHttp) {
    TestHttpServer server;
    server.answer("/rum", Answer::ok(R"({"statusCode":200})"));
    LauncherFolder folder(server);
    const std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + "/rum";
    const std::string urlConfig =
        R"({"scheme_version":"v1.4","time_stamp":"17380312129540","urls":{"tavro":[")" +
        server.baseUrl() + R"("],"cdn":[")" + server.url("/cdn") +
        R"("]},"rum":{"is_enable":true,"url":")" + secure + R"(","key":"K"}})";
    folder.scratch().write("storage/.config/url_config.json", ScrambleText(urlConfig));
    folder.scratch().write(std::string("storage/.config/") + TestSupport::kSavedUrlConfigSignature,
                           TestSupport::savedUrlConfigSignature(urlConfig));
    // A running game: the launcher hands over to it and ends, sending its last records.
    const fs::path appLoader = folder / "Loader/ZOzar.exe";
    fs::create_directories(appLoader.parent_path());
    fs::copy_file("/proc/self/exe", appLoader);
    ProcessTest::Started game(appLoader, {}, appLoader.parent_path(),
                              {{"GTEST_FILTER", kFakeFilter}, {"FAKE_APP_LOADER_MODE", "stay"}},
                              folder / "game");
    const fs::path gameImage = "/proc/" + std::to_string(game.pid()) + "/exe";
    for (int i = 0; i < 2000 && fs::read_symlink(gameImage) != appLoader; ++i) {
        std::this_thread::sleep_for(5ms);
    }

    auto run = folder.start({}, recordingAppLoader(folder));
    EXPECT_EQ(run->wait(60s), 2);

    const std::string log = folder.log();
    EXPECT_NE(log.find("rum endpoint " + secure +
                       " : no plain-HTTP fallback while signatures are checked"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("- failed to perform rum : curl result code "), std::string::npos) << log;
    EXPECT_EQ(log.find("- success to perform rum"), std::string::npos) << log;
    EXPECT_TRUE(server.requestsFor("/rum").empty());
}

TEST(ProcessTest, AFailedRunShowsItsResultAndRunIdentifier) {
    TestHttpServer server;
    LauncherFolder folder(server);
    auto launcher = folder.start({});
    EXPECT_EQ(launcher->wait(), 2);
    const std::string shown = launcher->standardError();
    EXPECT_TRUE(std::regex_match(
        shown, std::regex("Error: Fatal error [A-Z_]+\nPID: [A-Za-z0-9+/]{22}==\n")))
        << shown;
}

}  // namespace
