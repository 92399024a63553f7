#include "net/HttpClient.h"

#include <string>

namespace Launcher {

// The shipped program is 32-bit, whatever the system under it.
std::string getUserAgentArchitecture() {
    return "x86";
}

}  // namespace Launcher
