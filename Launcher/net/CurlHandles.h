#pragma once

#include <cstddef>

#include <curl/curl.h>

// The easy handles of the process's transfers, kept between transfers so that a request to a
// server the process just talked to rides the kept-alive connection instead of paying a new
// TCP (and TLS) handshake. A handle is used by one thread at a time: libcurl's shared
// connection cache is not safe between concurrent threads, so connections travel with the
// handle that holds them. Every handle also shares the process's DNS cache and TLS sessions.
namespace Launcher::CurlHandles {

// Idle handles kept for the next transfers; more are released with their connections. Each
// idle handle keeps one connection open on its server: few enough that a small server's
// worker threads are not all held by idle connections of one client.
inline constexpr std::size_t kMaxIdleHandles = 4;

// A handle for one transfer, its options at libcurl's defaults: the one released last (with
// its live connection), or a new one. Null when libcurl cannot make one.
CURL* acquire();

// Takes back a handle whose transfer ended: its options are reset (nothing of the finished
// transfer stays reachable from it) and it waits for the next transfer, or it is cleaned up
// when enough handles wait already. Null is ignored.
void release(CURL* easy);

}  // namespace Launcher::CurlHandles
