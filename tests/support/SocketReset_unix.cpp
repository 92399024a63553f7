#include "support/SocketReset.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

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

}  // namespace

bool resetConnection(int localPort, int remotePort) {
    // The server library does not hand out its sockets, so find the one with both ports among
    // this process's descriptors.
    rlimit limit{};
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                            ? static_cast<int>(limit.rlim_cur)
                            : 65536;
    for (int fd = 0; fd < highest; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (portOf(local) != localPort || portOf(peer) != remotePort) {
            continue;
        }
        // Connecting a TCP socket to AF_UNSPEC drops the connection with an RST at once; the
        // descriptor stays valid for its owner to close.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        return connect(fd, &unspecified, sizeof(unspecified)) == 0;
    }
    return false;
}

}  // namespace TestSupport
