#include <windows.h>

#include <cwchar>
#include <map>

#include "support/SelfCopy.h"

namespace LauncherTest {

namespace {

constexpr const wchar_t* kCopyMarker = L"LAUNCHER_TEST_IN_COPY";

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int needed =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed);
    return out;
}

// Environment names are case-insensitive on Windows.
struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
};

std::wstring environmentBlock(const EnvironmentList& additions) {
    std::map<std::wstring, std::wstring, NoCaseLess> merged;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        const auto equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (equals != std::wstring::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : additions) {
        merged[widen(name)] = widen(value);
    }
    merged[kCopyMarker] = L"1";
    std::wstring block;
    for (const auto& [name, value] : merged) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

bool inCopiedRun() {
    wchar_t value[8] = {};
    const DWORD length = GetEnvironmentVariableW(kCopyMarker, value, 8);
    return length == 1 && value[0] == L'1';
}

CopiedRun runCurrentTestInCopy(const std::filesystem::path& folder, const std::string& name,
                               const EnvironmentList& environment) {
    CopiedRun run;
    wchar_t selfBuffer[32768] = {};
    GetModuleFileNameW(nullptr, selfBuffer, 32768);
    const auto copy = folder / name;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(selfBuffer, copy, std::filesystem::copy_options::overwrite_existing);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        run.output = "pipe failed";
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::wstring commandLine =
        L"\"" + copy.wstring() + L"\" --gtest_filter=" + widen(currentTestFilter());
    std::wstring block = environmentBlock(environment);
    const BOOL started =
        CreateProcessW(copy.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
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
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    run.exitCode = static_cast<int>(exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

}  // namespace LauncherTest
