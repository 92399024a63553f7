#include "core/CommandLine.h"

#include <cwchar>

namespace Launcher {

std::vector<std::wstring> splitCommandLine(wchar_t* commandLine) {
    std::vector<std::wstring> arguments;
    if (commandLine == nullptr) {
        return arguments;
    }
    wchar_t* state = nullptr;
    for (wchar_t* token = std::wcstok(commandLine, L" ", &state); token != nullptr;
         token = std::wcstok(nullptr, L" ", &state)) {
        arguments.emplace_back(token);
    }
    return arguments;
}

}  // namespace Launcher
