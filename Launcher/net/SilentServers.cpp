#include "net/SilentServers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "log/Log.h"
#include "net/HttpClient.h"

namespace Launcher {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<long long> connectLimitMs{kDefaultSilenceLimits.connect.count()};
std::atomic<long long> perWalkLimitMs{kDefaultSilenceLimits.perWalk.count()};

// Hosts that did not take a connection, by "scheme://name:port". Walks of several threads (the
// manifest loaders) note and ask at the same time.
class UnreachableHosts {
public:
    void add(const std::string& key) {
        std::lock_guard<std::mutex> guard(lock_);
        hosts_.insert(key);
    }
    bool contains(const std::string& key) const {
        std::lock_guard<std::mutex> guard(lock_);
        return hosts_.count(key) != 0;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        hosts_.clear();
    }

private:
    mutable std::mutex lock_;
    std::set<std::string> hosts_;
};

UnreachableHosts& unreachableHosts() {
    static UnreachableHosts hosts;
    return hosts;
}

// "scheme://name:port" of `url` (the port filled in from the scheme); "" when libcurl cannot
// read the URL.
std::string hostKey(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return {};
    }
    std::string key;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        key = std::string(scheme) + "://" + host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return key;
}

// The transfer ended on one of the time limits before any connection was made.
bool neverConnected(CURLWrapper& request, CURLcode transfer) {
    if (transfer != CURLE_OPERATION_TIMEDOUT && transfer != CURLE_ABORTED_BY_CALLBACK) {
        return false;
    }
    // A cancelled transfer says nothing about the host.
    if (request.isCanceled()) {
        return false;
    }
    curl_off_t connected = 0;
    if (curl_easy_getinfo(request.handle(), CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK) {
        return false;
    }
    return connected == 0;
}

}  // namespace

void setSilenceLimits(SilenceLimits limits) {
    connectLimitMs = limits.connect.count();
    perWalkLimitMs = limits.perWalk.count();
}

SilenceLimits silenceLimits() {
    return SilenceLimits{milliseconds(connectLimitMs.load()), milliseconds(perWalkLimitMs.load())};
}

SilenceBudget::SilenceBudget() : limits_(silenceLimits()) {}

bool SilenceBudget::exhausted() const {
    return spent_ >= limits_.perWalk;
}

milliseconds SilenceBudget::spent() const {
    return std::chrono::duration_cast<milliseconds>(spent_);
}

void SilenceBudget::bound(CURLWrapper& request) {
    attemptStart_ = Clock::now();
    const auto left = std::chrono::duration_cast<milliseconds>(limits_.perWalk - spent_);
    // libcurl reads 0 as "no limit".
    lastOfShare_ = left <= limits_.connect;
    const milliseconds connect = std::max(std::min(limits_.connect, left), milliseconds(1));
    curl_easy_setopt(request.handle(), CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(connect.count()));
    request.setAnswerDeadline(attemptStart_ + std::max(left, milliseconds(1)));
}

void SilenceBudget::settle(CURLWrapper& request, CURLcode transfer, const std::string& url) {
    if (request.responseCode() != 0) {
        return;
    }
    spent_ += Clock::now() - attemptStart_;
    // libcurl may give up a few hundred microseconds before the limit it was given: an
    // attempt that had the rest of the share has spent it.
    if (lastOfShare_) {
        spent_ = std::max<Clock::duration>(spent_, limits_.perWalk);
    }
    if (neverConnected(request, transfer)) {
        // Where a redirect led, when it got that far.
        const char* reached = nullptr;
        curl_easy_getinfo(request.handle(), CURLINFO_EFFECTIVE_URL, &reached);
        const std::string key = hostKey(reached != nullptr ? std::string(reached) : url);
        if (!key.empty()) {
            Log("no connection to %s within its time limit : it is not asked again", key.c_str());
            unreachableHosts().add(key);
        }
    }
}

bool isUnreachableHost(const std::string& url) {
    const std::string key = hostKey(url);
    return !key.empty() && unreachableHosts().contains(key);
}

void forgetUnreachableHosts() {
    unreachableHosts().clear();
}

}  // namespace Launcher
