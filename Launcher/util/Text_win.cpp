#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "util/Text.h"

std::wstring AnsiToWide(const char* text) {
    if (text == nullptr || *text == '\0') {
        return {};
    }
    const UINT codePage = GetACP();
    const int inputLength = static_cast<int>(std::strlen(text));
    const int needed = MultiByteToWideChar(codePage, 0, text, inputLength, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(needed) + 1, L'\0');
    if (MultiByteToWideChar(codePage, 0, text, inputLength, buffer.data(), needed) <= 0) {
        return {};
    }
    return std::wstring(buffer.data(), static_cast<std::size_t>(needed));
}

std::string WideToAnsi(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const UINT codePage = GetACP();
    const int inputLength = static_cast<int>(std::wcslen(text));
    const int needed =
        WideCharToMultiByte(codePage, 0, text, inputLength, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1, '\0');
    if (WideCharToMultiByte(codePage, 0, text, inputLength, buffer.data(), needed, nullptr,
                            nullptr) <= 0) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(needed));
}

std::wstring FormatWStringV(const wchar_t* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    // Both calls are the runtime's own (not the C99 replacements), so they agree on every
    // conversion; "%ls" means a wide string in either family.
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = _vscwprintf(format, measureArgs);
    va_end(measureArgs);
    if (length <= 0) {
        return {};
    }
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    va_list writeArgs;
    va_copy(writeArgs, args);
    const int written = _vsnwprintf(buffer.data(), buffer.size(), format, writeArgs);
    va_end(writeArgs);
    if (written < 0) {
        return {};
    }
    return std::wstring(buffer.data(), static_cast<std::size_t>(length));
}

bool SetEnvVar(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || *name == L'\0' || std::wcschr(name, L'=') != nullptr) {
        return false;
    }
    // The runtime's put-environment call also updates the process environment block, so
    // processes started later inherit the change; "name=" removes the variable.
    const std::wstring assignment = FormatWString(L"%ls=%ls", name, value != nullptr ? value : L"");
    return _wputenv(assignment.c_str()) == 0;
}

std::wstring GetEnvVar(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') {
        return {};
    }
    // Read the process environment block rather than the runtime's copy, so values set by
    // the system or by other modules are seen as well.
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(needed, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, buffer.data(), needed);
    if (written == 0 || written >= needed) {
        return {};
    }
    return std::wstring(buffer.data(), written);
}
