#pragma once

namespace TestSupport {

// Resets the server side of the loopback TCP connection between `localPort` (the server's)
// and `remotePort` (the client's): the client sees the connection reset instead of an orderly
// end. Returns false when no such connection belongs to this process.
bool resetConnection(int localPort, int remotePort);

}  // namespace TestSupport
