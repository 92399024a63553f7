#pragma once

#include <chrono>
#include <string>

#include <curl/curl.h>

class CURLWrapper;

// How long transfers wait for servers that do not answer at all: a host whose packets are
// dropped (a firewall, a dead route) or a server that accepts the connection and says
// nothing. Such a server costs its whole wait, and a walk over many base URLs would pay it
// once per base URL; the limits below keep the sum small whatever the length of the list:
//
// - one attempt waits at most `connect` for its connection (TLS handshake included);
// - the attempts of one walk over a list spend at most `perWalk` in all without an answer
//   (no HTTP status line), after which the rest of the list is left untried;
// - a host that did not take a connection within its limit is skipped by every later walk of
//   the process: it is not asked again until the launcher starts anew.
//
// Once a server answers, these limits no longer apply: a slow body is the stall limit's
// business (net/HttpClient.h).
namespace Launcher {

struct SilenceLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds perWalk;
};
inline constexpr SilenceLimits kDefaultSilenceLimits{std::chrono::seconds(10),
                                                     std::chrono::seconds(20)};
// The limits of the walks started from now on (tests shorten them).
void setSilenceLimits(SilenceLimits limits);
SilenceLimits silenceLimits();

// The account of one walk over a list of base URLs.
class SilenceBudget {
public:
    SilenceBudget();

    // The walk has waited its whole share for servers that never answered.
    bool exhausted() const;
    // Time spent so far on attempts without an answer.
    std::chrono::milliseconds spent() const;
    // Before the attempt's transfer: its wait for a connection and for the first answer are
    // bounded by what is left of the share.
    void bound(CURLWrapper& request);
    // After the transfer: an attempt without an answer is charged its time; a host that did
    // not take the connection in time is remembered as unreachable.
    void settle(CURLWrapper& request, CURLcode transfer, const std::string& url);

private:
    SilenceLimits limits_;
    std::chrono::steady_clock::duration spent_{};
    std::chrono::steady_clock::time_point attemptStart_{};
    // The current attempt may wait for all that is left of the share.
    bool lastOfShare_ = false;
};

// The host of `url` (scheme, name and port) did not take a connection earlier in this
// process.
bool isUnreachableHost(const std::string& url);
// Forgets every host noted as unreachable (tests whose servers come and go on the same ports).
void forgetUnreachableHosts();

}  // namespace Launcher
