#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppLoaderRecord.h"
#include "ProcessTestCommon.h"
#include "support/EnvironmentEntries_unix.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "util/Text.h"

extern char** environ;

// The built launcher started as a user would start it, from a launcher folder of its own with
// its own home, configuration, data and runtime folders, against the test's HTTP server.
namespace ProcessTest {

// A program running in the background; standard output and error go to files. Killed when
// the object ends if still running.
class Started {
public:
    Started(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::filesystem::path& workingDirectory, const Environment& changes,
            const std::filesystem::path& outputBase) {
        std::vector<std::string> environmentTexts = LauncherTest::environmentEntries(
            LauncherTest::ChildEnvironment(changes.begin(), changes.end()));
        std::vector<std::string> argumentTexts{program.string()};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());

        stdoutPath_ = outputBase.string() + ".out";
        stderrPath_ = outputBase.string() + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        // Signals as a terminal's shell leaves them: a test program started in the background
        // of a script inherits SIGINT and SIGQUIT ignored, which would reach the program under
        // test and make it deaf to the close requests the tests send.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGQUIT, SIGTERM}) {
            sigaddset(&defaults, signal);
        }
        sigset_t unblocked;
        sigemptyset(&unblocked);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &unblocked);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const std::vector<char*> argv = pointers(argumentTexts);
        const std::vector<char*> envp = pointers(environmentTexts);
        if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) !=
            0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Started() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }

    // The exit code once it ended (killed after a generous time limit: -1).
    int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        if (pid_ <= 0) {
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (!ended_) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                ended_ = true;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            } else if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return exitCode_;
    }

    std::string standardError() const { return readText(stderrPath_); }

private:
    static std::vector<char*> pointers(const std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (const std::string& text : texts) {
            result.push_back(const_cast<char*>(text.c_str()));
        }
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
    std::string stdoutPath_;
    std::string stderrPath_;
};

// A launcher folder: a copy of the built launcher, a saved URL configuration naming the
// test's server as the portal, and the user's folders inside it.
class LauncherFolder {
public:
    explicit LauncherFolder(const TestSupport::TestHttpServer& server)
        : LauncherFolder(server.baseUrl(), server.url("/cdn")) {}

    // A saved URL configuration naming `portalUrl` and `cdnUrl`.
    LauncherFolder(const std::string& portalUrl, const std::string& cdnUrl)
        : LauncherFolder(std::vector<std::string>{portalUrl}, std::vector<std::string>{cdnUrl}) {}

    // A saved URL configuration naming the portal and cdn base URLs, in order.
    LauncherFolder(const std::vector<std::string>& portalUrls,
                   const std::vector<std::string>& cdnUrls) {
        std::filesystem::copy_file(LAUNCHER_EXE_PATH, executable());
        auto list = [](const std::vector<std::string>& urls) {
            std::string text;
            for (const std::string& url : urls) {
                text += (text.empty() ? "\"" : ",\"") + url + "\"";
            }
            return "[" + text + "]";
        };
        const std::string urlConfig =
            R"({"scheme_version":"v1.4","time_stamp":"17380312129540","urls":{"tavro":)" +
            list(portalUrls) + R"(,"cdn":)" + list(cdnUrls) + "}}";
        folder.write("storage/.config/url_config.json", ScrambleText(urlConfig));
        folder.write(std::string("storage/.config/") + TestSupport::kSavedUrlConfigSignature,
                     TestSupport::savedUrlConfigSignature(urlConfig));
        for (const char* name : {"home", "config", "data", "run", "logs"}) {
            std::filesystem::create_directories(folder / name);
        }
    }

    std::filesystem::path executable() const { return folder / "launcher.exe"; }
    const std::filesystem::path& path() const { return folder.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder / name; }
    const LauncherTest::ScratchFolder& scratch() const { return folder; }

    // The environment of a user session of the launcher folder's own.
    Environment environment() const {
        return {{"HOME", (folder / "home").string()},
                {"XDG_CONFIG_HOME", (folder / "config").string()},
                {"XDG_DATA_HOME", (folder / "data").string()},
                {"XDG_RUNTIME_DIR", (folder / "run").string()},
                {"PLX_LOG_LEVEL", "debug"},
                {"PLX_LOG_PATH", (folder / "logs").string()},
                {"CF_LAUNCH_FROM_LOADER", ""}};
    }

    std::unique_ptr<Started> start(const std::vector<std::string>& arguments,
                                   const Environment& extra = {}) {
        Environment variables = environment();
        for (const auto& [name, value] : extra) {
            variables[name] = value;
        }
        return std::make_unique<Started>(executable(), arguments, path(), variables,
                                         folder / ("launcher-" + std::to_string(++runs)));
    }

    std::string log() const { return readText(folder / "logs/Output.launcher.log"); }

private:
    LauncherTest::ScratchFolder folder{"process-e2e"};
    int runs = 0;
};

// The app loader stand-in is the e2e test program itself started with this filter (see the
// FakeAppLoader test): it records what it was given when FAKE_APP_LOADER_MODE is "record".
inline constexpr char kFakeFilter[] = "FakeAppLoader.Run";

// The environment the launcher under test keeps for the app loader it starts.
inline Environment recordingAppLoader(const LauncherFolder& folder) {
    return {{"GTEST_FILTER", kFakeFilter},
            {"FAKE_APP_LOADER_MODE", "record"},
            {"FAKE_APP_LOADER_RECORD", (folder / "app_loader_record.txt").string()}};
}

}  // namespace ProcessTest
