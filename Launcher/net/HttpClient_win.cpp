#include "net/HttpClient.h"

#include <windows.h>

#include <string>

namespace Launcher {

// The shipped program is 32-bit, whatever the system under it.
std::string getUserAgentArchitecture() {
    return "x86";
}

void keepFromChildProcesses(curl_socket_t socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// Schannel verifies against the Windows certificate store, which the system keeps.
void applyTrustedRoots(CURL*) {}

}  // namespace Launcher
