#include "net/HttpClient.h"

#include <sys/utsname.h>

#include <string>

namespace Launcher {

std::string getUserAgentArchitecture() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
}

}  // namespace Launcher
