#include "support/SocketReset.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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
    // The server library does not hand out its sockets; socket handles are kernel handles
    // (multiples of 4), so look for the one with both ports among the low handle values.
    for (UINT_PTR value = 4; value < (1u << 16); value += 4) {
        const SOCKET candidate = static_cast<SOCKET>(value);
        sockaddr_storage local{};
        sockaddr_storage peer{};
        int localLength = sizeof(local);
        int peerLength = sizeof(peer);
        if (getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (portOf(local) != localPort || portOf(peer) != remotePort) {
            continue;
        }
        // A zero linger time makes the owner's close abortive: the peer gets an RST.
        linger abortive{};
        abortive.l_onoff = 1;
        abortive.l_linger = 0;
        return setsockopt(candidate, SOL_SOCKET, SO_LINGER,
                          reinterpret_cast<const char*>(&abortive), sizeof(abortive)) == 0;
    }
    return false;
}

}  // namespace TestSupport
