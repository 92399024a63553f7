#pragma once

// The telemetry endpoint of a test: one address on a loopback server that never changes.
// The reporter's sender asks its endpoint provider for news before each cycle; this one
// answers once (revision 1) and then has nothing new.

#include <string>
#include <utility>

namespace LauncherTest {

// An endpoint provider for `startRumSender` or a `RumSender`.
inline auto fixedRumEndpoint(std::string url, std::string key = "key") {
    return [url = std::move(url), key = std::move(key)](std::string& u, std::string& k,
                                                        int& revision) {
        if (revision == 1) {
            return false;
        }
        u = url;
        k = key;
        revision = 1;
        return true;
    };
}

}  // namespace LauncherTest
