#pragma once

namespace TestSupport {

// Resets the server side of the loopback TCP connection between `localPort` (the server's)
// and `remotePort` (the client's): the client sees the connection reset instead of an orderly
// end. Returns false when no such connection belongs to this process.
bool resetConnection(int localPort, int remotePort);

// Ends the server side of the loopback TCP connections at `localPort` (every one, or only the
// one from `remotePort` when it is not -1) in an orderly way: the client reads the end of the
// stream, and the server's own reads and writes on it fail. Returns how many were ended.
int endConnections(int localPort, int remotePort = -1);

}  // namespace TestSupport
