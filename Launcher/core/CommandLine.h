#pragma once

#include <string>
#include <vector>

namespace Launcher {

// Splits the command line in place at single spaces (wcstok semantics): runs of spaces give
// no empty arguments, tabs and quotes have no meaning. Afterwards `commandLine` reads as
// the first argument with any spaces that preceded it, which the single-instance check uses.
std::vector<std::wstring> splitCommandLine(wchar_t* commandLine);

}  // namespace Launcher
