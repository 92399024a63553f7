#include "support/SocketReset.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

// Runs `action` on each end in this process of the connections between the server's
// `localPort` and the client's `remotePort` (any client port for -1): the server's end, and
// with `clientEndsToo` the client's end too, until it returns true; returns how many ends it
// ran on. The server library does not hand out its sockets, so they are found among the open
// descriptors (a handful, where the descriptor limit can be tens of thousands).
template <typename Action>
int forEachConnection(int localPort, int remotePort, bool clientEndsToo, Action&& action) {
    std::vector<int> descriptors;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            descriptors.push_back(std::stoi(name));
        }
    }
    int visited = 0;
    for (const int fd : descriptors) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (!isConnectionEnd(portOf(local), portOf(peer), localPort, remotePort, clientEndsToo)) {
            continue;
        }
        ++visited;
        if (action(fd)) {
            break;
        }
    }
    return visited;
}

}  // namespace

bool resetConnection(int localPort, int remotePort) {
    bool reset = false;
    forEachConnection(localPort, remotePort, false, [&reset](int fd) {
        // Connecting a TCP socket to AF_UNSPEC drops the connection with an RST at once; the
        // descriptor stays valid for its owner to close.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        reset = connect(fd, &unspecified, sizeof(unspecified)) == 0;
        return true;
    });
    return reset;
}

int endConnections(int localPort, int remotePort, bool clientEndsToo) {
    return forEachConnection(localPort, remotePort, clientEndsToo, [](int fd) {
        shutdown(fd, SHUT_RDWR);
        return false;
    });
}

}  // namespace TestSupport
