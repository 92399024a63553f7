#pragma once

namespace LauncherTest {

// A loopback port nobody listens on right now, for a server program the test starts on a
// port of its own choosing; 0 when none could be found.
int freeLoopbackPort();

// Whether something accepts connections on the loopback `port`.
bool loopbackAccepts(int port);

}  // namespace LauncherTest
