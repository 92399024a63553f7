#include "support/BlackHole_unix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace LauncherTest {

namespace {

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    return address;
}

}  // namespace

BlackHole::BlackHole() {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    // A backlog of 0 leaves room for one connection, which the first filler takes.
    if (listening_ < 0 ||
        ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listening_, 0) != 0 ||
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.2");
    }
    port_ = ntohs(address.sin_port);
    // The first connection completes and waits in the queue for ever; the second finds the
    // queue full and is left hanging, as every later one will be.
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in target = loopbackAddress(port_);
        ::connect(filler, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
        pollfd wait{filler, POLLOUT, 0};
        ::poll(&wait, 1, 200);
        fillers_.push_back(filler);
    }
}

BlackHole::~BlackHole() {
    for (const int filler : fillers_) {
        ::close(filler);
    }
    ::close(listening_);
}

std::string BlackHole::baseUrl() const {
    return "http://127.0.0.2:" + std::to_string(port_);
}

}  // namespace LauncherTest
