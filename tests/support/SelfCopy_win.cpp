/*
 * Runs the current test again in a copy of the test executable, in a child process whose combined
 * output is captured. The child is told apart by an environment marker: inCopiedRun reads it, and
 * runCurrentTestInCopy adds it to the child's environment. runCurrentTestInCopy copies the running
 * executable into `folder`, starts it with a --gtest_filter from currentTestFilter() and the given
 * environment changes, reads its stdout and stderr through one pipe until the pipe closes, and
 * then collects the exit code.
 */
#include <windows.h>

#include "support/EnvironmentBlock_win.h"
#include "support/SelfCopy.h"
#include "util/Text.h"

namespace LauncherTest {

namespace {

constexpr char kCopyMarker[] = "LAUNCHER_TEST_IN_COPY";

}  // namespace

bool inCopiedRun() {
    char value[8] = {};
    // The call returns the value's length only when it fits the buffer, so 1 means the value is
    // exactly one character; a value of "10" gives 2 and is rejected.
    const DWORD length = GetEnvironmentVariableA(kCopyMarker, value, 8);
    return length == 1 && value[0] == '1';
}

CopiedRun runCurrentTestInCopy(const std::filesystem::path& folder, const std::string& name,
                               const EnvironmentList& environment) {
    CopiedRun run;
    wchar_t selfBuffer[32768] = {};
    GetModuleFileNameW(nullptr, selfBuffer, 32768);
    const auto copy = folder / name;
    std::filesystem::create_directories(folder);
    // An existing copy of the same name from an earlier run is replaced.
    std::filesystem::copy_file(selfBuffer, copy, std::filesystem::copy_options::overwrite_existing);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.output = "pipe failed";
        return run;
    }
    // Only the write end is passed on to the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::wstring commandLine =
        L"\"" + copy.wstring() + L"\" --gtest_filter=" + Utf8ToWide(currentTestFilter());
    EnvironmentList changes = environment;
    changes.emplace_back(kCopyMarker, "1");
    std::wstring block = environmentBlock(changes);
    // Handles must be inheritable for the pipe to reach the child, and the block is wide text,
    // hence CREATE_UNICODE_ENVIRONMENT.
    const BOOL started =
        CreateProcessW(copy.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
    // The parent's write end is closed at once; otherwise the pipe never reports its end and the
    // read loop below would not finish.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        run.output = "CreateProcessW failed: " + std::to_string(GetLastError());
        return run;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        run.output.append(buffer, got);
    }
    CloseHandle(readEnd);
    // The pipe is drained before waiting, so a child that fills the pipe buffer cannot block both
    // processes.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    run.exitCode = static_cast<int>(exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

}  // namespace LauncherTest
