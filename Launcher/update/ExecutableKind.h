#pragma once

#include <string>

namespace Launcher {

// The architecture kind of "ZOzar.exe" in `folder`: 1 for a 32-bit, 2 for a 64-bit
// executable, 0 when it is missing or not an executable the system can tell. Windows asks the
// system; Linux reads the ELF class or the PE machine from the file's header.
int appLoaderArchKind(const std::wstring& folder);

}  // namespace Launcher
