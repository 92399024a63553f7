#pragma once

#include <string>

namespace Launcher {

// Kind of a processor architecture name, compared ignoring letter case: "x86" is 1,
// "x64" is 2, any other name 0 (unknown).
int archKind(const std::string& name);

// Whether the operating system is 64-bit. A 32-bit launcher on a 64-bit system answers
// true, as does a 64-bit launcher (it could not run otherwise).
bool isOs64Bit();

// The app loader architecture that a configured architecture leads to.
struct ResolvedArch {
    std::string appLoaderArch;
    bool isAutoDetected = false;
};

// An explicit architecture (anything but empty or "unified", ignoring letter case) is taken
// as it is; otherwise the architecture follows the operating system: "x64" on a 64-bit
// system, else "x86".
ResolvedArch resolveAppLoaderArch(const std::string& configuredArch, bool os64Bit);

}  // namespace Launcher
