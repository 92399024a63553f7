#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AppLoaderRecord.h"
#include "ProcessTestCommon.h"
#include "support/EnvironmentBlock_win.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "util/Text.h"

// Windows programs started by the process tests: the built launcher in a launcher folder of
// its own against the test's HTTP server, and the app loader stand-in "ZOzar.exe"
// (FakeAppLoader_win.cpp).
namespace ProcessTest {

// A program running in the background with its standard output and error in files
// (outputBase + ".out" / ".err"). Ended by force when the object ends if still running.
class Started {
public:
    Started(const std::filesystem::path& program, const std::wstring& parameters,
            const std::filesystem::path& workingDirectory, const Environment& changes,
            const std::filesystem::path& outputBase)
        : stdoutPath_(outputBase.wstring() + L".out"), stderrPath_(outputBase.wstring() + L".err") {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out = CreateFileW(stdoutPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(stderrPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, 0, nullptr);
        std::wstring commandLine = L"\"" + program.wstring() + L"\"";
        if (!parameters.empty()) {
            commandLine += L" " + parameters;
        }
        std::wstring block = LauncherTest::environmentBlock(
            LauncherTest::ChildEnvironment(changes.begin(), changes.end()));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, block.data(),
                           workingDirectory.wstring().c_str(), &startup, &started)) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
            id_ = started.dwProcessId;
        }
        CloseHandle(out);
        CloseHandle(err);
    }
    ~Started() {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
                TerminateProcess(process_, 255);
                WaitForSingleObject(process_, 10000);
            }
            CloseHandle(process_);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD id() const { return id_; }

    // The exit code once it ended; -1 when it did not start or had to be ended after the
    // (generous) time limit.
    int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        if (process_ == nullptr) {
            return -1;
        }
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
        if (WaitForSingleObject(process_, static_cast<DWORD>(milliseconds.count())) !=
            WAIT_OBJECT_0) {
            TerminateProcess(process_, 255);
            WaitForSingleObject(process_, 10000);
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    bool hasEnded() const {
        return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
    }

    std::string standardError() const { return readText(stderrPath_); }

private:
    std::wstring stdoutPath_;
    std::wstring stderrPath_;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// The environment that makes the stand-in write its record to `recordPath`.
inline Environment recordingAppLoader(const std::filesystem::path& recordPath) {
    return {{"FAKE_APP_LOADER_MODE", "record"}, {"FAKE_APP_LOADER_RECORD", recordPath.string()}};
}

// Starts the stand-in at `program` in its "stay" mode: it runs like a game until ended.
inline std::unique_ptr<Started> startStayingAppLoader(const std::filesystem::path& program,
                                                      const std::filesystem::path& outputBase) {
    return std::make_unique<Started>(program, L"", program.parent_path(),
                                     Environment{{"FAKE_APP_LOADER_MODE", "stay"}}, outputBase);
}

// A launcher folder: a copy of the built launcher with its patch library, a saved URL
// configuration naming the test's server as portal, content network (manifests at
// /cdn/m/<target>.json) and telemetry endpoint, and a folder for logs.
class LauncherFolder {
public:
    explicit LauncherFolder(const TestSupport::TestHttpServer& server,
                            const std::string& tag = "process-e2e")
        : folder_(tag) {
        const std::filesystem::path built(LAUNCHER_EXE_PATH);
        std::filesystem::copy_file(built, executable());
        std::filesystem::copy_file(built.parent_path() / "expapply.dll", folder_ / "expapply.dll");
        writeUrlConfig(folder_.path(), server);
        std::filesystem::create_directories(folder_ / "logs");
    }

    // The saved URL configuration of a launcher in `launcherFolder`.
    static void writeUrlConfig(const std::filesystem::path& launcherFolder,
                               const TestSupport::TestHttpServer& server) {
        const std::string urlConfig =
            R"({"scheme_version":"v1.4","time_stamp":"17380312129540","urls":{"tavro":[")" +
            server.baseUrl() + R"("],"cdn":[")" + server.url("/cdn") +
            R"("]},"rum":{"is_enable":true,"url":")" + server.url(kRumPath) +
            R"(","key":"test-key"},"updates":{"launcher":"/m/launcher.json?_={{timestamp}}",)"
            R"("app_loader":"/m/app_loader.json?_={{timestamp}}",)"
            R"("app_game":"/m/app_game.json?_={{timestamp}}"}})";
        const std::filesystem::path file = launcherFolder / "storage/.config/url_config.json";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << ScrambleText(urlConfig);
        std::ofstream(file.parent_path() / TestSupport::kSavedUrlConfigSignature, std::ios::binary)
            << TestSupport::savedUrlConfigSignature(urlConfig);
    }

    static constexpr const char* kRumPath = "/rum";

    std::filesystem::path executable() const { return folder_ / "launcher.exe"; }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

    // The folder text the launcher uses for itself: with its trailing separator.
    std::string folderText() const { return (folder_.path() / "").string(); }

    // The environment of a launcher run: its log in the folder, no message boxes (their
    // texts go to standard error), no inherited app loader hand-over or settings.
    Environment environment() const {
        return {{"PLX_LOG_LEVEL", "debug"},      {"PLX_LOG_PATH", (folder_ / "logs").string()},
                {"CF_LAUNCH_FROM_LOADER", ""},   {"LAUNCHER_NO_MESSAGE_BOX", "1"},
                {"FAKE_APP_LOADER_MODE", ""},    {"FAKE_APP_LOADER_RECORD", ""},
                {"QZ_ENV_IS_NEW_INSTALLED", ""}, {"QZ_RUM_CONFIG_JSON", ""}};
    }

    std::unique_ptr<Started> start(const std::wstring& parameters, const Environment& extra = {}) {
        return startProgram(executable(), parameters, extra);
    }

    // Another program (a launcher elsewhere) with this folder's environment and output files.
    std::unique_ptr<Started> startProgram(const std::filesystem::path& program,
                                          const std::wstring& parameters,
                                          const Environment& extra = {}) {
        Environment variables = environment();
        for (const auto& [name, value] : extra) {
            variables[name] = value;
        }
        return std::make_unique<Started>(program, parameters, program.parent_path(), variables,
                                         folder_ / ("launcher-" + std::to_string(++runs_)));
    }

    std::string log() const { return readText(folder_ / "logs/Output.launcher.log"); }

private:
    LauncherTest::ScratchFolder folder_;
    int runs_ = 0;
};

}  // namespace ProcessTest
