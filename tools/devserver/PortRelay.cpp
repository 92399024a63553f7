#include "PortRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace DevServer {

namespace {

// How often blocked waits look at the stop flag.
constexpr int kPollMilliseconds = 200;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Passes every piece on at once: with Nagle's algorithm a piece that follows another on a
// kept-alive connection would wait for the peer's delayed acknowledgement (some 40 ms).
void sendWithoutDelay(int socket) {
    const int yes = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

// Moves what is readable on `from` to `to`; false when `from` is finished or `to` is gone.
bool pass(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t got = recv(from, buffer, sizeof(buffer), 0);
    if (got <= 0) {
        return false;
    }
    for (ssize_t sent = 0; sent < got;) {
        const ssize_t put = send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        sent += put;
    }
    return true;
}

// The loopback server library listens with a queue of only 5 connections. The relay opens
// one connection to it per client connection, and a launcher's start opens a dozen at once: a
// connection attempt that finds the queue full is retried by the kernel only after a second.
// Listening again on the same socket deepens its queue (the library keeps the socket to
// itself, so it is found among the process's descriptors).
void deepenListenQueue(int port) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int fd = std::stoi(name);
        int listening = 0;
        socklen_t length = sizeof(listening);
        sockaddr_in bound{};
        socklen_t boundLength = sizeof(bound);
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0 &&
            bound.sin_family == AF_INET && ntohs(bound.sin_port) == port) {
            listen(fd, SOMAXCONN);
        }
    }
}

}  // namespace

PortRelay::PortRelay(int listenPort, int targetPort) : targetPort_(targetPort) {
    deepenListenQueue(targetPort);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    const sockaddr_in address = loopback(listenPort);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 64) != 0) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) {
            close(listener_);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ": " +
                                 reason);
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
}

PortRelay::~PortRelay() {
    stopping_ = true;
    acceptor_.join();
    for (Connection& connection : connections_) {
        connection.thread.join();
    }
    close(listener_);
}

void PortRelay::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        reapFinished();
        const int client = accept(listener_, nullptr, nullptr);
        if (client >= 0) {
            auto finished = std::make_shared<std::atomic<bool>>(false);
            std::thread thread([this, client, finished] {
                relay(client);
                *finished = true;
            });
            connections_.push_back({std::move(thread), std::move(finished)});
        }
    }
}

void PortRelay::reapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void PortRelay::relay(int client) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(targetPort_);
    sendWithoutDelay(client);
    if (server >= 0) {
        sendWithoutDelay(server);
    }
    if (server >= 0 &&
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        bool open = true;
        while (open && !stopping_) {
            if (poll(ends, 2, kPollMilliseconds) <= 0) {
                continue;
            }
            if (ends[0].revents != 0) {
                open = pass(client, server);
            }
            if (open && ends[1].revents != 0) {
                open = pass(server, client);
            }
        }
    }
    if (server >= 0) {
        close(server);
    }
    close(client);
}

}  // namespace DevServer
