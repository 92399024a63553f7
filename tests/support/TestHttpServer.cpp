#include "support/TestHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/RumBatch.h"
#include "support/SocketReset.h"

#if defined(__SANITIZE_THREAD__)
// The server library is a prebuilt, uninstrumented library. Its function-local statics (the
// request parser's tables) are built by whichever worker thread parses a request first; a
// worker serving another kept-alive connection reads them ordered only by the library's own
// inline code, which the race detector cannot see, so it reports a race that is none. The
// library's own memory accesses are not checked; every handler of this server still is.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace TestSupport {

namespace {

bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// The test's own HTTP-date writer and reader, independent of the code under test.
std::string formatHttpDate(std::int64_t seconds) {
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02u %s %04lld %02d:%02d:%02d GMT",
                  kDays[((days % 7) + 7) % 7], day, kMonths[month - 1],
                  static_cast<long long>(year), static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

std::optional<std::int64_t> parseHttpDate(const std::string& text) {
    char dayName[4] = {};
    char monthName[4] = {};
    unsigned day = 0;
    long long year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (std::sscanf(text.c_str(), "%3s, %u %3s %lld %d:%d:%d GMT", dayName, &day, monthName, &year,
                    &hour, &minute, &second) != 7) {
        return std::nullopt;
    }
    for (unsigned month = 1; month <= 12; ++month) {
        if (std::strcmp(kMonths[month - 1], monthName) == 0) {
            return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
        }
    }
    return std::nullopt;
}

// A single "bytes=first-" or "bytes=first-last" range; nullopt for no or another range.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
};

std::optional<ByteRange> parseRange(const std::string& value) {
    unsigned long long first = 0;
    unsigned long long last = 0;
    char tail = 0;
    ByteRange range;
    if (std::sscanf(value.c_str(), "bytes=%llu-%llu%c", &first, &last, &tail) == 2) {
        range.first = first;
        range.last = last;
        return range;
    }
    if (std::sscanf(value.c_str(), "bytes=%llu-%c", &first, &tail) == 1) {
        range.first = first;
        return range;
    }
    return std::nullopt;
}

RecordedRequest record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = request.target.substr(0, request.target.find('?'));
    for (const auto& [name, value] : request.headers) {
        // The library adds the peer's address as pseudo headers; they were never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;
    recorded.clientPort = request.remote_port;
    return recorded;
}

}  // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return equalNoCase(header.first, name); });
}

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equalNoCase(key, name)) {
            return value;
        }
    }
    return {};
}

TestHttpServer::TestHttpServer(std::size_t workerThreads, int port)
    : server_(std::make_unique<httplib::Server>()) {
    auto serveAll = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    };
    const std::string everything = ".*";
    server_->Get(everything, serveAll);
    server_->Post(everything, serveAll);
    server_->Put(everything, serveAll);
    server_->Delete(everything, serveAll);
    server_->Patch(everything, serveAll);
    server_->Options(everything, serveAll);
    // The library serves each connection on a worker thread of its own for as long as the
    // client keeps it open.
    server_->new_task_queue = [workerThreads] { return new httplib::ThreadPool(workerThreads); };
    // A kept-alive connection's answer goes out in several writes (headers, then body): with
    // Nagle's algorithm the body would wait for the client's delayed acknowledgement of the
    // headers, some 40 ms per answer, as no real web server lets it.
    server_->set_tcp_nodelay(true);
    // The library listens with a queue of only 5 connections, and a launcher's start opens a
    // dozen at once: an attempt that finds the queue full is retried by the kernel only after
    // a second. Listening again on the socket deepens its queue.
    socket_t listening = INVALID_SOCKET;
    server_->set_socket_options([&listening](socket_t socket) {
#ifndef _WIN32
        // A given port is free again at once after an earlier server's end.
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
        listening = socket;
    });
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    if (port_ <= 0) {
        throw std::runtime_error(port == 0
                                     ? std::string("the loopback test server cannot bind a port")
                                     : "cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    listen(listening, SOMAXCONN);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestHttpServer::~TestHttpServer() {
    releaseStalls();
    server_->stop();
    // A worker that waits for the next request on a kept-alive connection would otherwise
    // hold up the stop for the library's whole keep-alive time. The clients of this process
    // find their idle connections ended, as after any server's restart.
    endConnections(port_, -1, true);
    thread_.join();
}

std::string TestHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string TestHttpServer::url(const std::string& path) const {
    return baseUrl() + path;
}

void TestHttpServer::answer(const std::string& path, Answer answer) {
    answerSequence(path, {std::move(answer)});
}

void TestHttpServer::answerSequence(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> guard(mutex_);
    Script& script = scripts_[path];
    script.answers = std::move(answers);
    script.next = 0;
    script.handler = nullptr;
}

void TestHttpServer::handle(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    Script& script = scripts_[path];
    script.answers.clear();
    script.next = 0;
    script.handler = std::move(handler);
}

void TestHttpServer::forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_.erase(path);
}

void TestHttpServer::serveDirectory(const std::filesystem::path& root,
                                    const std::string& mountPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    mounts_.push_back({mountPath, root});
}

void TestHttpServer::releaseStalls() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stallsReleased_ = true;
    }
    changed_.notify_all();
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
}

std::vector<RecordedRequest> TestHttpServer::requestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(matching),
                 [&](const RecordedRequest& request) { return request.path == path; });
    return matching;
}

std::vector<RecordedRequest> TestHttpServer::unexpectedRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return unexpected_;
}

void TestHttpServer::clearLog() {
    std::lock_guard<std::mutex> guard(mutex_);
    log_.clear();
    unexpected_.clear();
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

std::vector<std::string> TestHttpServer::rumRecords(const std::string& path) const {
    std::vector<std::string> records;
    for (const RecordedRequest& request : requestsFor(path)) {
        if (request.method != "POST") {
            continue;
        }
        if (auto batch = decodeRumBatch(request.body)) {
            records.insert(records.end(), batch->begin(), batch->end());
        }
    }
    return records;
}

void TestHttpServer::serve(const httplib::Request& request, httplib::Response& response) {
    // Ranges, lengths and faults are this server's business: keep the library from applying
    // the Range header to the answer a second time. The request object is the library's own
    // non-const local, handed to handlers as const.
    const_cast<httplib::Request&>(request).ranges.clear();

    RecordedRequest recorded = record(request);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back(recorded);
    }
    changed_.notify_all();

    if (std::optional<Answer> scripted = scriptedAnswer(recorded)) {
        sendAnswer(request, recorded, std::move(*scripted), response);
        return;
    }
    if (serveFile(request, recorded, response)) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        unexpected_.push_back(recorded);
    }
    response.status = 404;
    response.set_content("not found", "text/plain");
}

std::optional<Answer> TestHttpServer::scriptedAnswer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = scripts_.find(request.path);
        if (found == scripts_.end()) {
            return std::nullopt;
        }
        Script& script = found->second;
        if (!script.handler) {
            if (script.answers.empty()) {
                return std::nullopt;
            }
            const std::size_t index = std::min(script.next, script.answers.size() - 1);
            script.next = index + 1;
            return script.answers[index];
        }
        handler = script.handler;
    }
    // Outside the lock: the handler may script further answers.
    return handler(request);
}

void TestHttpServer::stall() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stallsReleased_; });
}

void TestHttpServer::sendAnswer(const httplib::Request& request, const RecordedRequest& recorded,
                                Answer answer, httplib::Response& response) {
    if (answer.fault == Fault::EndBeforeAnswer) {
        endConnections(port_, request.remote_port, false);
        // Whatever the library still writes meets the reset connection and ends it.
        response.set_header("Connection", "close");
        return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        response.set_header(name, value);
    }
    if (!answer.location.empty()) {
        response.set_header("Location", answer.location);
    }
    if (answer.lastModified) {
        response.set_header("Last-Modified", formatHttpDate(*answer.lastModified));
        const auto since = parseHttpDate(recorded.header("If-Modified-Since"));
        if (answer.status == 200 && since && *since >= *answer.lastModified) {
            response.status = 304;
            return;
        }
    }
    if (answer.status == 200 && answer.honourRanges && recorded.hasHeader("Range")) {
        if (auto range = parseRange(recorded.header("Range"))) {
            const std::uint64_t size = answer.body.size();
            if (range->first >= size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                response.set_content("", answer.contentType);
                return;
            }
            const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(size));
            answer.body = answer.body.substr(range->first, last - range->first + 1);
        }
    }

    const bool plain =
        answer.fault == Fault::None && !answer.announcedLength && answer.chunkSize == 0;
    if (plain || request.method == "HEAD") {
        response.set_content(answer.body, answer.contentType);
        return;
    }

    auto body = std::make_shared<const std::string>(std::move(answer.body));
    const std::size_t faultOffset =
        std::min(answer.faultOffset.value_or(body->size() / 2), body->size());
    const std::size_t piece = answer.chunkSize != 0 ? answer.chunkSize : body->size();
    const Fault fault = answer.fault;
    const auto delay = answer.chunkDelay;
    const int localPort = port_;
    const int remotePort = request.remote_port;

    // Writes the next piece of the body at `offset`, or plays the fault that is due there.
    // false ends the answer and closes the connection.
    auto writeNext = [this, body, faultOffset, piece, fault, delay, localPort, remotePort](
                         std::size_t offset, httplib::DataSink& sink) {
        if (fault == Fault::StallBeforeBody) {
            stall();
            return false;
        }
        if ((fault == Fault::StallMidBody || fault == Fault::ResetMidBody) &&
            offset >= faultOffset) {
            if (fault == Fault::StallMidBody) {
                stall();
            } else {
                resetConnection(localPort, remotePort);
            }
            return false;
        }
        if (offset >= body->size()) {
            return false;
        }
        std::size_t length = std::min(piece, body->size() - offset);
        if (fault == Fault::StallMidBody || fault == Fault::ResetMidBody) {
            length = std::min(length, faultOffset - offset);
        }
        if (!sink.write(body->data() + offset, length)) {
            return false;
        }
        if (delay.count() > 0) {
            std::this_thread::sleep_for(delay);
        }
        return true;
    };

    if (fault == Fault::NoLength) {
        // Without a length the body ends where the connection does. The library would keep an
        // ended answer's connection open for the next request; ending the provider with false
        // closes it at once.
        response.set_header("Connection", "close");
        response.set_content_provider(answer.contentType,
                                      [writeNext](std::size_t offset, httplib::DataSink& sink) {
                                          return writeNext(offset, sink);
                                      });
        return;
    }
    const std::uint64_t announced = answer.announcedLength.value_or(body->size());
    if (announced == 0) {
        // The library treats a provider of length 0 as one without length.
        response.set_content("", answer.contentType);
        return;
    }
    if (announced < body->size()) {
        // Everything in one go: the library stops asking once the announced length is out.
        response.set_content_provider(static_cast<std::size_t>(announced), answer.contentType,
                                      [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          return sink.write(body->data(), body->size());
                                      });
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(announced), answer.contentType,
        [writeNext](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return writeNext(offset, sink);
        });
}

bool TestHttpServer::serveFile(const httplib::Request& request, const RecordedRequest& recorded,
                               httplib::Response& response) {
    if (request.method != "GET" && request.method != "HEAD") {
        return false;
    }
    std::filesystem::path file;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Mount& mount : mounts_) {
            const std::string& prefix = mount.mountPath;
            if (recorded.path.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            std::string relative = recorded.path.substr(prefix.size());
            while (!relative.empty() && relative.front() == '/') {
                relative.erase(0, 1);
            }
            const std::filesystem::path candidate = mount.root / relative;
            const bool escapes = std::any_of(candidate.begin(), candidate.end(),
                                             [](const auto& part) { return part == ".."; });
            std::error_code error;
            if (!escapes && std::filesystem::is_regular_file(candidate, error)) {
                file = candidate;
                break;
            }
        }
    }
    if (file.empty()) {
        return false;
    }

    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file, error);
    const auto written = std::filesystem::last_write_time(file, error);
    const std::int64_t modified = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::file_clock::to_sys(written).time_since_epoch())
                                      .count();
    response.set_header("Last-Modified", formatHttpDate(modified));
    const auto since = parseHttpDate(recorded.header("If-Modified-Since"));
    if (since && *since >= modified) {
        response.status = 304;
        return true;
    }

    std::uint64_t first = 0;
    std::uint64_t length = size;
    response.status = 200;
    if (auto range =
            recorded.hasHeader("Range") ? parseRange(recorded.header("Range")) : std::nullopt) {
        if (range->first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            response.set_content("", "application/octet-stream");
            return true;
        }
        const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
        first = range->first;
        length = last - first + 1;
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" + std::to_string(size));
    }
    if (length == 0) {
        response.set_content("", "application/octet-stream");
        return true;
    }
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    stream->seekg(static_cast<std::streamoff>(first));
    response.set_content_provider(
        static_cast<std::size_t>(length), "application/octet-stream",
        [stream](std::size_t, std::size_t remaining, httplib::DataSink& sink) {
            char block[256 * 1024];
            const std::size_t wanted = std::min(remaining, sizeof(block));
            stream->read(block, static_cast<std::streamsize>(wanted));
            const auto got = static_cast<std::size_t>(stream->gcount());
            return got != 0 && sink.write(block, got);
        });
    return true;
}

}  // namespace TestSupport
