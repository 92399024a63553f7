/*
 * Linux side of the text helpers. ANSI conversion is the UTF-8 codec without logging. Wide
 * formatting goes through a memory stream. The environment is set and read as UTF-8.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "util/Text.h"
#include "util/Utf8Codec.h"

// On Linux the "ANSI code page" is UTF-8 and wide text is UTF-32.

std::wstring AnsiToWide(const char* text) {
    std::wstring out;
    if (text != nullptr && *text != '\0') {
        // The codec's success flag is not checked; whatever it produced is returned.
        Utf8Codec::decode(text, std::strlen(text), false, out);
    }
    return out;
}

std::string WideToAnsi(const wchar_t* text) {
    std::string out;
    if (text != nullptr && *text != L'\0') {
        Utf8Codec::encode(text, std::wcslen(text), false, out);
    }
    return out;
}

std::wstring FormatWStringV(const wchar_t* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    // glibc has no counting form of vswprintf; a wide memory stream gives the exact length
    // without a limit and reports encoding errors.
    wchar_t* buffer = nullptr;
    std::size_t size = 0;
    FILE* stream = open_wmemstream(&buffer, &size);
    if (stream == nullptr) {
        return {};
    }
    va_list copy;
    va_copy(copy, args);
    const int written = std::vfwprintf(stream, format, copy);
    va_end(copy);
    // The stream's buffer and size are only final after fclose, so they are read after it.
    std::fclose(stream);
    std::wstring result;
    // size counts wide characters without the terminator; an error or an empty output gives "".
    if (written > 0) {
        result.assign(buffer, size);
    }
    std::free(buffer);
    return result;
}

bool SetEnvVar(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || *name == L'\0') {
        return false;
    }
    const std::string narrowName = WideToUtf8(name);
    // An empty result means the name failed to convert; a name holding '=' is refused.
    if (narrowName.empty() || narrowName.find('=') != std::string::npos) {
        return false;
    }
    if (value == nullptr || *value == L'\0') {
        return ::unsetenv(narrowName.c_str()) == 0;
    }
    const std::string narrowValue = WideToUtf8(value);
    // A value that fails to convert is refused rather than set empty.
    if (narrowValue.empty()) {
        return false;
    }
    return ::setenv(narrowName.c_str(), narrowValue.c_str(), 1) == 0;
}

std::wstring GetEnvVar(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') {
        return {};
    }
    // The temporary narrow name lives to the end of the full expression, so getenv reads a valid
    // string.
    const char* value = std::getenv(WideToUtf8(name).c_str());
    return value != nullptr ? Utf8ToWide(value) : std::wstring();
}
