#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <thread>

namespace DevServer {

// Listens on a fixed loopback port and passes every connection's bytes unchanged to another
// loopback port, both ways. The loopback server binds a port of its own choosing; this puts
// it at the port the deployment's URLs name.
class PortRelay {
public:
    // Throws std::runtime_error when `listenPort` cannot be bound.
    PortRelay(int listenPort, int targetPort);
    // Closes the listening socket and every relayed connection.
    ~PortRelay();
    PortRelay(const PortRelay&) = delete;
    PortRelay& operator=(const PortRelay&) = delete;

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void acceptLoop();
    void relay(int client);
    // Joins the connection threads that have ended.
    void reapFinished();

    int listener_ = -1;
    int targetPort_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::list<Connection> connections_;
};

}  // namespace DevServer
