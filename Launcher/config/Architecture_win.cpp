#include "config/Architecture.h"
#include "util/SystemInfo.h"

namespace Launcher {

// The device report's answer: the one place that asks the system (WOW64 for a 32-bit
// launcher; a 64-bit launcher runs on a 64-bit system only).
bool isOs64Bit() {
    return SystemInfo::getOsBit() == 64;
}

}  // namespace Launcher
