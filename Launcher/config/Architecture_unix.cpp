#include <sys/utsname.h>

#include <cstring>

#include "config/Architecture.h"

namespace Launcher {

// The kernel's machine name: a 32-bit personality (linux32) reports the 32-bit name even on a
// 64-bit kernel, just as a 32-bit process sees itself emulated on 64-bit Windows.
bool isOs64Bit() {
    utsname info{};
    if (::uname(&info) != 0) {
        return false;
    }
    return std::strstr(info.machine, "64") != nullptr || std::strcmp(info.machine, "s390x") == 0;
}

}  // namespace Launcher
