#include "net/HttpClient.h"

#include <atomic>
#include <string>

#include "net/CurlHandles.h"
#include "net/SilentServers.h"
#include "util/SystemInfo.h"

namespace Launcher {

namespace {

std::atomic<long> stallBytesPerSecond{kDefaultStallLimit.bytesPerSecond};
std::atomic<long> stallSeconds{kDefaultStallLimit.seconds};

}  // namespace

void setStallLimit(StallLimit limit) {
    stallBytesPerSecond = limit.bytesPerSecond;
    stallSeconds = limit.seconds;
}

StallLimit stallLimit() {
    return StallLimit{stallBytesPerSecond, stallSeconds};
}

}  // namespace Launcher

CURLWrapper::CURLWrapper(_Util::CCancelObj::Pool* pool)
    : CURLWrapper(pool, Enrollment::byDerivedClass) {
    enroll();
}

CURLWrapper::CURLWrapper(_Util::CCancelObj::Pool* pool, Enrollment)
    : CCancelObj(pool), easy(Launcher::CurlHandles::acquire()) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // A server sending the transfer round in circles ends it quickly instead of after the
    // thousands of hops libcurl would otherwise follow.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, Launcher::kMaxRedirects);
    // Addresses come from documents a server sends: only the web's protocols are spoken, also
    // where a redirect points.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    Launcher::applyTrustedRoots(easy);
    curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
    // Transfers run on many threads at once. Without this, each one would set the process's
    // SIGPIPE handler aside and put it back, and the threads would race on that one handler;
    // the Linux entry point ignores SIGPIPE once for the whole process instead.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A host that drops the packets would otherwise hold the transfer for libcurl's default of
    // five minutes; the download walks shorten this further (net/SilentServers.h).
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(Launcher::silenceLimits().connect.count()));
    // The handle outlives the transfer with its last connection kept open for the next one;
    // older connections are closed rather than left idle on their servers.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CURLWrapper::socketCallback);
    const Launcher::StallLimit stall = Launcher::stallLimit();
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, stall.bytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall.seconds);
    // Cancellation never touches the handle from the cancelling thread: the transfer thread
    // itself notices the flag here, also while the server sends nothing.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CURLWrapper::progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

CURLWrapper::~CURLWrapper() {
    // Out of the pool before anything is released (a no-op when a derived class left already).
    unregister();
    // The handle forgets the header list before the list is freed.
    Launcher::CurlHandles::release(easy);
    curl_slist_free_all(headers);
}

void CURLWrapper::onCancel() {
    // Nothing to do on the cancelling thread: the cancelled flag is already set, and the
    // transfer thread ends the transfer at its next chunk or progress tick.
}

void CURLWrapper::beforePerform() {}

bool CURLWrapper::validate() {
    return true;
}

void CURLWrapper::afterPerform(CURLcode) {}

bool CURLWrapper::isSuccess(CURLcode result) {
    if (result != CURLE_OK) {
        return false;
    }
    const std::int32_t code = responseCode();
    return code >= 200 && code <= 299;
}

void CURLWrapper::setWriteSink(WriteSink newSink) {
    sink = std::move(newSink);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CURLWrapper::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
}

void CURLWrapper::setWriteSink(std::string& target) {
    target.clear();
    setWriteSink([&target](const char* data, std::uint32_t size) {
        target.append(data, size);
        return true;
    });
}

void CURLWrapper::addHeader(const std::string& line) {
    headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

std::int32_t CURLWrapper::responseCode() {
    if (cachedResponseCode == -1) {
        long code = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
            code = 0;
        }
        cachedResponseCode = static_cast<std::int32_t>(code);
    }
    return cachedResponseCode;
}

CURLcode CURLWrapper::perform() {
    cachedResponseCode = -1;
    firstChunkChecked = false;
    beforePerform();
    const CURLcode result = curl_easy_perform(easy);
    afterPerform(result);
    return result;
}

std::size_t CURLWrapper::writeCallback(char* data, std::size_t size, std::size_t count,
                                       void* object) {
    auto* self = static_cast<CURLWrapper*>(object);
    if (self == nullptr || self->isCanceled()) {
        return 0;
    }
    const std::size_t length = size * count;
    if (!self->firstChunkChecked) {
        const std::int32_t code = self->responseCode();
        if (code < 200 || code > 299 || !self->validate()) {
            self->stop();
            return 0;
        }
        self->firstChunkChecked = true;
    }
    if (!self->sink) {
        self->stop();
        return 0;
    }
    if (data != nullptr && length != 0 && !self->sink(data, static_cast<std::uint32_t>(length))) {
        self->stop();
        return 0;
    }
    return length;
}

int CURLWrapper::socketCallback(void*, curl_socket_t socket, curlsocktype) {
    Launcher::keepFromChildProcesses(socket);
    return CURL_SOCKOPT_OK;
}

int CURLWrapper::progressCallback(void* object, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* self = static_cast<const CURLWrapper*>(object);
    if (self->isCanceled()) {
        return 1;
    }
    if (std::chrono::steady_clock::now() < self->answerDeadline) {
        return 0;
    }
    // Read from libcurl, not through `responseCode`, which would keep the 0 of a response that
    // has not begun yet.
    long status = 0;
    if (curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        status = 0;
    }
    return status == 0 ? 1 : 0;
}

void CURLWrapper::setAnswerDeadline(std::chrono::steady_clock::time_point deadline) {
    answerDeadline = deadline;
}

void CURLWrapper::stop() {
    markCanceled();
    onCancel();
}

namespace Launcher {

std::string userAgent;

CRequestURL::CRequestURL(_Util::CCancelObj::Pool* pool)
    : CURLWrapper(pool, Enrollment::byDerivedClass) {
    enroll();
}

CRequestURL::~CRequestURL() {
    unregister();
}

void CRequestURL::beforePerform() {
    if (!userAgent.empty()) {
        curl_easy_setopt(handle(), CURLOPT_USERAGENT, userAgent.c_str());
    }
}

bool CRequestURL::validate() {
    return validator ? validator(*this) : true;
}

void buildUserAgent(const std::string& buildVersion) {
    userAgent = "Mozilla/5.0 (" + SystemInfo::getOsName() + "; " + SystemInfo::getOsVersion() +
                "; " + getUserAgentArchitecture() + ") PLX.Launcher/" + buildVersion;
}

}  // namespace Launcher
