#pragma once

namespace TestSupport {

// Resets the server side of the loopback TCP connection between `localPort` (the server's)
// and `remotePort` (the client's): the client sees the connection reset instead of an orderly
// end. Returns false when no such connection belongs to this process.
bool resetConnection(int localPort, int remotePort);

// Ends the loopback TCP connections at the server's `localPort` (every one, or only the one
// from `remotePort` when it is not -1) in an orderly way: each end shut reads the end of the
// stream and its writes fail. The server's end is shut, and with `clientEndsToo` the client's
// end as well where the client is this process (a server thread waiting on its end is woken
// by the client's end going away; on some systems shutting its own end does not wake it).
// Returns how many ends were shut.
int endConnections(int localPort, int remotePort, bool clientEndsToo);

// For the platform files: whether a socket bound to `ownPort` and connected to `peerPort` is an
// end of a connection between the server's `localPort` and the client's `remotePort` (any
// client port for -1), the server's end or, with `clientEndsToo`, the client's.
bool isConnectionEnd(int ownPort, int peerPort, int localPort, int remotePort, bool clientEndsToo);

}  // namespace TestSupport
