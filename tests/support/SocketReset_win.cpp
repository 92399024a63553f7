#include "support/SocketReset.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>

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
// ran on. The server library does not hand out its sockets; socket handles are kernel handles
// (multiples of 4), handed out lowest first, so they are found among the values below a bound
// that the process's handle count gives.
template <typename Action>
int forEachConnection(int localPort, int remotePort, bool clientEndsToo, Action&& action) {
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    const UINT_PTR bound = std::min<UINT_PTR>(4 * (UINT_PTR{handles} + 256), UINT_PTR{1} << 16);
    int visited = 0;
    for (UINT_PTR value = 4; value < bound; value += 4) {
        const SOCKET candidate = static_cast<SOCKET>(value);
        sockaddr_storage local{};
        sockaddr_storage peer{};
        int localLength = sizeof(local);
        int peerLength = sizeof(peer);
        if (getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (!isConnectionEnd(portOf(local), portOf(peer), localPort, remotePort, clientEndsToo)) {
            continue;
        }
        ++visited;
        if (action(candidate)) {
            break;
        }
    }
    return visited;
}

}  // namespace

bool resetConnection(int localPort, int remotePort) {
    bool reset = false;
    forEachConnection(localPort, remotePort, false, [&reset](SOCKET socket) {
        // A zero linger time makes the owner's close abortive: the peer gets an RST.
        linger abortive{};
        abortive.l_onoff = 1;
        abortive.l_linger = 0;
        reset = setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                           sizeof(abortive)) == 0;
        return true;
    });
    return reset;
}

int endConnections(int localPort, int remotePort, bool clientEndsToo) {
    return forEachConnection(localPort, remotePort, clientEndsToo, [](SOCKET socket) {
        shutdown(socket, SD_BOTH);
        return false;
    });
}

}  // namespace TestSupport
