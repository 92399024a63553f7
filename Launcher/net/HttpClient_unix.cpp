#include "net/HttpClient.h"

#include <fcntl.h>
#include <sys/utsname.h>

#include <string>

namespace Launcher {

std::string getUserAgentArchitecture() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
}

void keepFromChildProcesses(curl_socket_t socket) {
    const int flags = fcntl(socket, F_GETFD);
    if (flags != -1) {
        fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace Launcher
