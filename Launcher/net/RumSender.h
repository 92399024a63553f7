#pragma once

#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "telemetry/LogReporter.h"

namespace Launcher {

// Gives the sender the telemetry endpoint: when sending is enabled and the settings'
// revision differs from `revision`, copies URL, key and revision into the arguments and
// returns true; otherwise returns false and changes nothing.
using RumEndpointProvider = std::function<bool(std::string& url, std::string& key, int& revision)>;

// Whether sending is switched on right now. While it is off the sender forgets its endpoint
// and posts nothing.
using RumSwitch = std::function<bool()>;

// Whether a failed "https://" endpoint may be retried as its plain "http://" twin. A launcher
// that checks signatures refuses the twin: the batch carries the API key and the device and
// run identifiers, which a failed TLS handshake must not hand to whoever sits in between.
enum class RumTransport { AllowPlainTwin, TlsOnly };

// The sender thread's side of the reporter: the endpoint addresses, the API key header and
// the batch under way. Lives on the sender thread only.
//
// Batch body: the scramble key byte and 0x01, then every record's compact JSON text XORed
// with the key, consecutive records divided by the (unscrambled) separator byte.
class RumSender {
public:
    // `provider` tells the sender which endpoint to use (see `RumEndpointProvider`);
    // `enabled`, when given, whether to send at all (see `RumSwitch`); `transport` whether an
    // "https://" endpoint has a plain-HTTP twin.
    RumSender(LogReporter& owner, RumEndpointProvider provider, RumSwitch enabled = {},
              RumTransport transport = RumTransport::AllowPlainTwin);

    // One send cycle: take a changed endpoint from the provider, move the queued records into
    // the batch (only while an endpoint is known), and post the batch to the addresses in
    // turn until one accepts it.
    void runCycle();

    // Addresses to try, in order: after a cycle whose first addresses failed, those stand
    // behind the ones not yet tried.
    const std::vector<std::string>& endpoints() const { return endpoints_; }
    // The body of the next post; the bare two-byte header when nothing waits.
    const std::vector<unsigned char>& batch() const { return batch_; }

private:
    void refreshEndpoint();
    void drainQueue();
    void deliver();
    // Success also when there is nothing to send.
    bool post(const std::string& address);
    // libcurl's progress call during a post: ends it once the run's time for sending is up.
    static int progressCallback(void* object, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);

    LogReporter& owner_;
    RumEndpointProvider provider_;
    RumSwitch enabled_;
    RumTransport transport_;
    std::vector<std::string> endpoints_;
    std::vector<unsigned char> batch_;
    std::string keyHeader_;
    int knownRevision_ = 0;
};

// Starts `reporter`'s sender thread with a sender of its own that takes its endpoint from
// `provider`, when given obeys `enabled`, and uses `transport` (see `LogReporter::start`).
void startRumSender(LogReporter& reporter, RumEndpointProvider provider, RumSwitch enabled = {},
                    RumTransport transport = RumTransport::AllowPlainTwin);

}  // namespace Launcher
