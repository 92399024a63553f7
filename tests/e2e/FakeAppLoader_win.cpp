// The app loader stand-in of the Windows process tests, built as "ZOzar.exe" (a GUI program
// like the real one, so no console is made for it).
//
// FAKE_APP_LOADER_MODE=stay keeps it running (as a game would) for two minutes at most.
// Otherwise, when FAKE_APP_LOADER_RECORD names a file, it writes there (UTF-8, one item a
// line) what it was given and ends:
//   arg<TAB>each argument as the C runtime splits the command line
//   env<TAB>each QZ_ variable as NAME=value
//   cwd<TAB>the working folder
// The record appears complete at once: it is written beside and then renamed into place.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

std::wstring variable(const wchar_t* name) {
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::wstring value(length, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), length));
    return value;
}

std::vector<std::string> recordLines() {
    std::vector<std::string> lines;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        lines.push_back("arg\t" + utf8(arguments[i]));
    }
    LocalFree(arguments);

    wchar_t* environment = GetEnvironmentStringsW();
    for (const wchar_t* entry = environment; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        if (std::wcsncmp(entry, L"QZ_", 3) == 0) {
            lines.push_back("env\t" + utf8(entry));
        }
    }
    FreeEnvironmentStringsW(environment);

    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    lines.push_back("cwd\t" + utf8(folder));
    return lines;
}

bool writeRecord(const std::wstring& path) {
    const std::wstring partial = path + L".part";
    HANDLE file =
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = true;
    for (const std::string& line : recordLines()) {
        const std::string text = line + "\n";
        DWORD done = 0;
        written = written && WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done,
                                       nullptr) != FALSE;
    }
    CloseHandle(file);
    return written && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (variable(L"FAKE_APP_LOADER_MODE") == L"stay") {
        Sleep(120000);
        return 0;
    }
    const std::wstring record = variable(L"FAKE_APP_LOADER_RECORD");
    if (record.empty()) {
        return 0;
    }
    return writeRecord(record) ? 0 : 1;
}
