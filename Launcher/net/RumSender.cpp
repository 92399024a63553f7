#include "net/RumSender.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <rapidjson/document.h>

#include "deploy/DeploymentSettings.h"
#include "log/Log.h"
#include "net/HttpClient.h"
#include "telemetry/LogReporter.h"
#include "util/JsonInput.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::size_t kBatchHeaderSize = 2;
constexpr unsigned char kBatchFormat = 0x01;
constexpr char kSecureScheme[] = "https://";
constexpr std::size_t kSecureSchemeLength = sizeof(kSecureScheme) - 1;
constexpr std::chrono::milliseconds kPostTimeLimit{30000};

}  // namespace

int RumSender::progressCallback(void* object, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    std::chrono::milliseconds remaining{0};
    return static_cast<RumSender*>(object)->owner_.sendTimeIsUp(remaining) ? 1 : 0;
}

RumSender::RumSender(LogReporter& owner, RumEndpointProvider provider, RumSwitch enabled,
                     RumTransport transport)
    : owner_(owner),
      provider_(std::move(provider)),
      enabled_(std::move(enabled)),
      transport_(transport),
      batch_{Deployment::kScrambleKey, kBatchFormat} {}

void RumSender::runCycle() {
    refreshEndpoint();
    if (!endpoints_.empty()) {
        drainQueue();
    }
    deliver();
}

void RumSender::refreshEndpoint() {
    std::string url;
    std::string key;
    int revision = knownRevision_;
    if (enabled_ && !enabled_()) {
        // Switched off at the portal: nothing more is posted, records wait in the queue.
        // Switched on again, the endpoint is taken afresh even when it did not change.
        endpoints_.clear();
        knownRevision_ = 0;
        return;
    }
    if (!provider_ || !provider_(url, key, revision)) {
        return;
    }
    knownRevision_ = revision;
    endpoints_.clear();
    if (url.empty()) {
        return;
    }
    keyHeader_ = "x-api-key: " + key;
    endpoints_.push_back(url);
    // The endpoint is also reachable without TLS, for machines whose TLS setup fails, unless
    // the transport forbids it.
    if (url.size() >= kSecureSchemeLength &&
        CompareNoCase(url.c_str(), kSecureScheme, kSecureSchemeLength) == 0) {
        if (transport_ == RumTransport::TlsOnly) {
            Log("rum endpoint %s : no plain-HTTP fallback while signatures are checked",
                url.c_str());
        } else {
            endpoints_.push_back("http://" + url.substr(kSecureSchemeLength));
        }
    }
}

void RumSender::drainQueue() {
    for (const std::string& record : owner_.takeQueued()) {
        if (record.empty()) {
            continue;
        }
        if (batch_.size() > kBatchHeaderSize) {
            batch_.push_back(Deployment::kRecordSeparator);
        }
        for (const char byte : record) {
            batch_.push_back(static_cast<unsigned char>(byte) ^ Deployment::kScrambleKey);
        }
    }
}

void RumSender::deliver() {
    std::vector<std::string> failed;
    std::size_t next = 0;
    for (; next < endpoints_.size(); ++next) {
        if (post(endpoints_[next])) {
            break;
        }
        failed.push_back(endpoints_[next]);
    }
    if (failed.empty()) {
        return;
    }
    // Addresses that failed move behind those not yet tried, in the order they failed.
    std::vector<std::string> reordered(endpoints_.begin() + static_cast<std::ptrdiff_t>(next),
                                       endpoints_.end());
    reordered.insert(reordered.end(), failed.begin(), failed.end());
    endpoints_ = std::move(reordered);
}

bool RumSender::post(const std::string& address) {
    if (batch_.size() <= kBatchHeaderSize) {
        return true;
    }
    if (address.empty()) {
        return false;
    }
    // The run is ending: whatever is left of its time limit bounds this post.
    std::chrono::milliseconds limit = kPostTimeLimit;
    std::chrono::milliseconds remaining = limit;
    if (owner_.sendTimeIsUp(remaining)) {
        Log("- failed to perform rum : curl result code %d",
            static_cast<int>(CURLE_OPERATION_TIMEDOUT));
        return false;
    }
    limit = std::min(limit, remaining);
    // No cancellation pool: the user's cancel must not stop the last batch of the run. The
    // run's end does, once its time for sending is up.
    CURLWrapper request(nullptr);
    CURL* handle = request.handle();
    std::string response;
    request.addHeader("Content-Type: application/octet-stream");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &RumSender::progressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    if (!keyHeader_.empty()) {
        request.addHeader(keyHeader_);
    }
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(batch_.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, batch_.data());
    // The reply is a small JSON object; a body past what the parser takes is cut off here,
    // before an endpoint that keeps sending fills the memory.
    request.setWriteSink([&response](const char* data, std::uint32_t size) {
        if (response.size() + size > kMaxJsonDocumentBytes) {
            return false;
        }
        response.append(data, size);
        return true;
    });

    const CURLcode result = request.perform();
    if (result != CURLE_OK) {
        Log("- failed to perform rum : curl result code %d", static_cast<int>(result));
        return false;
    }
    const std::int32_t status = request.responseCode();
    if (status < 200 || status > 299) {
        Log("- failed to perform rum : status code  %d", static_cast<int>(status));
        return false;
    }
    rapidjson::Document answer;
    if (!parseJson(response, answer)) {
        Log("fail to parse json");
        return false;
    }
    if (!answer.IsObject() || !answer.HasMember("statusCode")) {
        Log("empty %s : %s", "statusCode", response.c_str());
        return false;
    }
    Log("- success to perform rum : %s", address.c_str());
    batch_.resize(kBatchHeaderSize);
    return true;
}

void startRumSender(LogReporter& reporter, RumEndpointProvider provider, RumSwitch enabled,
                    RumTransport transport) {
    // The sender goes with the cycle into the sender thread and lives as long as it.
    reporter.start([sender = RumSender(reporter, std::move(provider), std::move(enabled),
                                       transport)]() mutable { sender.runCycle(); });
}

}  // namespace Launcher
