#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <curl/curl.h>

#include "net/Cancel.h"

namespace Launcher {

// A transfer that receives less than `bytesPerSecond` for `seconds` in a row is given up as
// failed (libcurl ends it with CURLE_OPERATION_TIMEDOUT), so a server that stops sending in
// the middle of a body cannot hold the launcher: the next base URL gets its turn.
struct StallLimit {
    long bytesPerSecond;
    long seconds;
};
inline constexpr StallLimit kDefaultStallLimit{1024, 60};
// The limit of the transfers constructed from now on (tests shorten it).
void setStallLimit(StallLimit limit);
StallLimit stallLimit();

// Redirects a transfer follows before it fails with CURLE_TOO_MANY_REDIRECTS.
inline constexpr long kMaxRedirects = 10;

}  // namespace Launcher

// One HTTP(S) transfer over one libcurl easy handle: the launcher's fixed transfer options,
// the body handed chunk by chunk to a sink, and cancellation from another thread through the
// token pool. Configure (options on `handle()`, sink, headers), `perform` once, read the
// outcome, destroy; an object is never reused for a second transfer. The easy handle is lent by
// the process's handle store for the object's life and goes back with its kept-alive
// connection (see net/CurlHandles.h).
class CURLWrapper : public _Util::CCancelObj {
public:
    // Receives each body chunk; returns false to abort the transfer.
    using WriteSink = std::function<bool(const char* data, std::uint32_t size)>;

    // Registers with `pool` (none when null) for the object's whole life.
    explicit CURLWrapper(_Util::CCancelObj::Pool* pool);
    ~CURLWrapper() override;

    // The transfer ends at its next chunk or progress tick (at least once a second, even
    // while no data arrives).
    void onCancel() override;
    // Ends this transfer alone, from any thread, the way a cancel does; the object stays
    // marked cancelled.
    void stop();
    // The transfer ends (CURLE_ABORTED_BY_CALLBACK) when no response has begun by `deadline`:
    // the server took the connection, or never did, and says nothing.
    void setAnswerDeadline(std::chrono::steady_clock::time_point deadline);
    // Runs right before the transfer starts.
    virtual void beforePerform();
    // Decides on the first received chunk of a 2xx response whether the response is wanted.
    virtual bool validate();
    // Runs right after the transfer ended, with libcurl's result.
    virtual void afterPerform(CURLcode result);
    // The transfer succeeded and the server answered 2xx.
    virtual bool isSuccess(CURLcode result);

    void setWriteSink(WriteSink sink);
    // Collects the body into `target` (emptied first), which must outlive the transfer.
    void setWriteSink(std::string& target);
    // One complete line "Name: value"; lines accumulate for the object's life.
    void addHeader(const std::string& line);
    // The HTTP status of the last response (0 when none arrived).
    std::int32_t responseCode();
    CURLcode perform();

    // For the options a caller sets itself: URL, time limit, resume offset, upload.
    CURL* handle() const { return easy; }

    // libcurl's write callback of every wrapper; `object` is the wrapper.
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* object);

protected:
    // For derived classes, which register with the pool at the end of their own constructor.
    enum class Enrollment { byDerivedClass };
    CURLWrapper(_Util::CCancelObj::Pool* pool, Enrollment);

private:
    // libcurl calls it for each socket it opens, before connecting.
    static int socketCallback(void* object, curl_socket_t socket, curlsocktype purpose);
    // libcurl calls it at least once a second during a transfer, also while it connects; it
    // ends a cancelled one and one whose answer is overdue.
    static int progressCallback(void* object, curl_off_t downloadTotal, curl_off_t downloaded,
                                curl_off_t uploadTotal, curl_off_t uploaded);
    WriteSink sink;
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;
    std::chrono::steady_clock::time_point answerDeadline =
        std::chrono::steady_clock::time_point::max();
    std::int32_t cachedResponseCode = -1;
    bool firstChunkChecked = false;
};

namespace Launcher {

class CRequestURL;

// Decides on the first chunk whether the response of a `CRequestURL` is acceptable.
using RequestValidator = std::function<bool(CRequestURL& request)>;

// A wrapper that identifies itself with the launcher's user agent and lets the download
// layer judge the response before any body byte is stored.
class CRequestURL : public CURLWrapper {
public:
    explicit CRequestURL(_Util::CCancelObj::Pool* pool);
    ~CRequestURL() override;

    void beforePerform() override;
    bool validate() override;

    // Assigned by the caller before `perform`; none accepts every 2xx response.
    RequestValidator validator;
};

// The user agent every `CRequestURL` sends; empty until `buildUserAgent` ran. Written once
// during start-up, before any transfer, and only read afterwards.
extern std::string userAgent;

// "Mozilla/5.0 (<os name>; <os version>; <architecture>) PLX.Launcher/<build version>".
void buildUserAgent(const std::string& buildVersion);

// The name libcurl's public header gives a result code ("CURLE_..."), "CURL_LAST" for 100,
// otherwise "[<code>]" (that text stays valid until the calling thread's next such call).
const char* curlCodeName(int code);

// Keeps a transfer's socket out of the processes the launcher starts (the app loader, a
// relaunched launcher): a kept-alive connection outlives its transfer.
void keepFromChildProcesses(curl_socket_t socket);

// Points the TLS connections of `easy` at the system's trusted certificates.
void applyTrustedRoots(CURL* easy);

// The architecture the user agent names: "x86" on Windows (the shipped build is 32-bit), the
// machine name on Linux.
std::string getUserAgentArchitecture();

}  // namespace Launcher
