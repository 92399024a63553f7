#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "support/TestHttpServer.h"

namespace {

// The descriptors of this process connected to `port` on the loopback interface.
std::vector<int> connectionsTo(int port) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int fd = std::stoi(name);
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            found.push_back(fd);
        }
    }
    return found;
}

// The connection kept alive after the transfer stays open in the launcher; a program it
// starts must not inherit it.
TEST(HttpClientUnix, KeptAliveConnectionIsClosedOnExec) {
    TestSupport::TestHttpServer server;
    server.answer("/a", TestSupport::Answer::ok("a"));
    {
        CURLWrapper request(nullptr);
        std::string body;
        request.setWriteSink(body);
        curl_easy_setopt(request.handle(), CURLOPT_URL, server.url("/a").c_str());
        ASSERT_EQ(request.perform(), CURLE_OK);
    }
    const std::vector<int> kept = connectionsTo(server.port());
    ASSERT_FALSE(kept.empty());
    for (const int fd : kept) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    }
}

}  // namespace
