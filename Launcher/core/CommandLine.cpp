#include "core/CommandLine.h"

namespace Launcher {

// Hand-written rather than wcstok, whose signature differs between the C runtimes; the
// effect on the buffer is the same: a NUL is written after each token.
std::vector<std::wstring> splitCommandLine(wchar_t* commandLine) {
    std::vector<std::wstring> arguments;
    if (commandLine == nullptr) {
        return arguments;
    }
    wchar_t* cursor = commandLine;
    for (;;) {
        while (*cursor == L' ') {
            ++cursor;
        }
        if (*cursor == L'\0') {
            break;
        }
        wchar_t* token = cursor;
        while (*cursor != L'\0' && *cursor != L' ') {
            ++cursor;
        }
        const bool last = *cursor == L'\0';
        *cursor = L'\0';
        arguments.emplace_back(token);
        if (last) {
            break;
        }
        ++cursor;
    }
    return arguments;
}

}  // namespace Launcher
