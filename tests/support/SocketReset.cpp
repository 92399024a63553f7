/*
 * Matches a socket's own and peer ports against one loopback connection; a remotePort of -1
 * accepts any client port.
 */
#include "support/SocketReset.h"

namespace TestSupport {

bool isConnectionEnd(int ownPort, int peerPort, int localPort, int remotePort, bool clientEndsToo) {
    const bool serverEnd = ownPort == localPort && (remotePort == -1 || peerPort == remotePort);
    const bool clientEnd =
        clientEndsToo && peerPort == localPort && (remotePort == -1 || ownPort == remotePort);
    return serverEnd || clientEnd;
}

}  // namespace TestSupport
