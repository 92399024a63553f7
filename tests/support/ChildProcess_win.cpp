/*
 * Starts a program with CreateProcessW, with its standard output on an anonymous pipe and its
 * standard input and error shared with this process. It reads the pipe until the pipe closes, then
 * waits for the exit code. The command line is rebuilt from the executable and the UTF-8
 * arguments, each quoted by the C runtime's rules, and the environment comes from
 * environmentBlock.
 */
#include "support/ChildProcess.h"

#include <windows.h>

#include "support/EnvironmentBlock_win.h"
#include "util/Text.h"

namespace LauncherTest {

namespace {

// One argument for the command line as the C runtime splits it: quoted only when it has to
// be. The launcher splits its command line at spaces and takes quotes literally, as the
// programs that start it expect, so a plain word must arrive as it is.
std::wstring quoted(const std::wstring& argument) {
    // A plain word passes unchanged, e.g. abc stays abc; "a b" becomes "\"a b\"", and an empty
    // argument becomes a pair of quotes so it still counts as one argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes matter only before a quote. There they are doubled and one more escapes the
        // quote, so a\"b becomes "a\\\"b". Elsewhere they pass as they are, so a\b stays a\b
        // inside the quotes.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back(c);
    }
    result.append(backslashes * 2, L'\\');
    result.push_back(L'"');
    return result;
}

}  // namespace

ChildRun runChild(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::filesystem::path& workingDirectory,
                  const ChildEnvironment& environment) {
    ChildRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        return run;
    }
    // bInheritHandles is TRUE below, so the read end is made non-inheritable to keep the child
    // from getting a copy of it.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = quoted(executable.wstring());
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(Utf8ToWide(argument));
    }
    std::wstring block = environmentBlock(environment);
    const std::wstring folder = workingDirectory.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(executable.wstring().c_str(), commandLine.data(), nullptr,
                                        nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                                        folder.c_str(), &startup, &process);
    // Closing this process's copy of the write end leaves the child as its only holder, so
    // ReadFile stops once the child ends.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return run;
    }

    char buffer[4096];
    DWORD count = 0;
    // The loop ends when ReadFile fails with a broken pipe after every writer has closed, or when
    // it returns zero bytes.
    while (ReadFile(readEnd, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
        run.standardOutput.append(buffer, count);
    }
    CloseHandle(readEnd);

    // The output is drained before waiting, so a child that fills the pipe buffer cannot block
    // while this process waits for it.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) {
        run.exitCode = static_cast<int>(exitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

}  // namespace LauncherTest
