#include <windows.h>

#include "config/Architecture.h"

namespace Launcher {

bool isOs64Bit() {
#ifdef _WIN64
    return true;
#else
    BOOL emulated = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &emulated) != FALSE && emulated != FALSE;
#endif
}

}  // namespace Launcher
