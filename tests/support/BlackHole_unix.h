#pragma once

#include <string>
#include <vector>

namespace LauncherTest {

// A loopback address and port that never answers, like a host whose packets a firewall drops:
// a listening socket whose queue of accepted connections is full, so the kernel drops every
// further connection request and the client waits out its connect limit. It listens on
// 127.0.0.2, apart from the test servers on 127.0.0.1, so that a port of one never stands for
// the other.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    // "http://127.0.0.2:<port>", no trailing slash.
    std::string baseUrl() const;

private:
    int listening_ = -1;
    int port_ = 0;
    // The connections that fill the queue.
    std::vector<int> fillers_;
};

}  // namespace LauncherTest
