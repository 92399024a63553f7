#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace TestSupport {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    // Path and query exactly as sent ("/a.json?_=1").
    std::string target;
    // Path without the query.
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's port: requests with the same port came over the same connection.
    int clientPort = 0;

    bool hasHeader(const std::string& name) const;
    // The first value of the header (names compared without regard to case); "" when absent.
    std::string header(const std::string& name) const;
};

// Ways a scripted answer misbehaves on the wire.
enum class Fault {
    None,
    // Status line and headers, then silence until the stall is released or the server stops.
    StallBeforeBody,
    // The first `faultOffset` body bytes, then silence.
    StallMidBody,
    // The first `faultOffset` body bytes, then the connection is reset (RST where the platform
    // allows it, otherwise an abrupt close).
    ResetMidBody,
    // The body without a Content-Length; its end is marked by closing the connection.
    NoLength,
    // Nothing at all: the connection ends as the request arrives, like a server that dropped a
    // kept-alive connection just when the client reused it.
    EndBeforeAnswer,
};

// A scripted answer for one path.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    // Extra header lines (not Content-Length: see `announcedLength`).
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as Last-Modified; a request whose If-Modified-Since is not older gets 304.
    std::optional<std::int64_t> lastModified;
    // A 200 answer serves "Range: bytes=N-" requests as 206 (416 when N is past the end).
    bool honourRanges = true;
    // Redirect target for 3xx answers (sent as Location).
    std::string location;

    Fault fault = Fault::None;
    // Where mid-body faults strike; default: half of the body.
    std::optional<std::size_t> faultOffset;
    // A Content-Length that differs from the body actually sent; the connection is closed
    // after the body.
    std::optional<std::uint64_t> announcedLength;
    // Slow delivery: the body in pieces of this size with a pause after each.
    std::size_t chunkSize = 0;
    std::chrono::milliseconds chunkDelay{0};

    static Answer ok(std::string body) {
        Answer answer;
        answer.body = std::move(body);
        return answer;
    }
    static Answer withStatus(int status, std::string body = {}) {
        Answer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
    static Answer redirect(int status, std::string location) {
        Answer answer;
        answer.status = status;
        answer.location = std::move(location);
        return answer;
    }
};

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port (or a given one), running in the
// test's process: it
// answers from scripts per path or from a folder served like the CDN, injects faults, and
// keeps a log of every request for assertions. A path that nothing answers gets 404 and is
// logged as unexpected.
class TestHttpServer {
public:
    using Handler = std::function<Answer(const RecordedRequest&)>;

    // Connections a server serves at once by default, as the library does: each one holds a
    // worker thread for as long as its client keeps it open.
    static constexpr std::size_t kDefaultWorkerThreads = 8;

    // Starts serving at once, on `port` when it is not 0 (throws std::runtime_error when that
    // port cannot be bound).
    explicit TestHttpServer(std::size_t workerThreads = kDefaultWorkerThreads, int port = 0);
    // Releases stalled answers, ends the connections clients keep alive and stops.
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", no trailing slash.
    std::string baseUrl() const;
    // baseUrl() + path.
    std::string url(const std::string& path) const;

    // Every request for `path` (query ignored, any method) gets `answer`.
    void answer(const std::string& path, Answer answer);
    // The requests for `path` get the answers in turn; the last one repeats.
    void answerSequence(const std::string& path, std::vector<Answer> answers);
    // Answers computed per request.
    void handle(const std::string& path, Handler handler);
    // Removes the script of `path`.
    void forget(const std::string& path);

    // GET and HEAD of files below `root`, at URL paths starting with `mountPath` ("/" or
    // "/cdn"): streamed from disk with Content-Length, Last-Modified (the file time),
    // If-Modified-Since (304) and single "bytes=N-" / "bytes=N-M" ranges (206, 416).
    // Scripts take precedence.
    void serveDirectory(const std::filesystem::path& root, const std::string& mountPath = "/");

    // Ends every stall, now and for the rest of the server's life (stalled answers then close
    // their connections).
    void releaseStalls();

    std::vector<RecordedRequest> requests() const;
    // Requests whose path (without query) is `path`.
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    // Requests that nothing answered (404).
    std::vector<RecordedRequest> unexpectedRequests() const;
    void clearLog();
    // Waits until `count` requests have arrived in total; false on timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // The telemetry records of every batch POSTed to `path`, in arrival order (batches that
    // do not decode are skipped).
    std::vector<std::string> rumRecords(const std::string& path) const;

private:
    struct Script {
        std::vector<Answer> answers;
        std::size_t next = 0;
        Handler handler;
    };
    struct Mount {
        std::string mountPath;
        std::filesystem::path root;
    };

    void serve(const httplib::Request& request, httplib::Response& response);
    std::optional<Answer> scriptedAnswer(const RecordedRequest& request);
    bool serveFile(const httplib::Request& request, const RecordedRequest& recorded,
                   httplib::Response& response);
    void sendAnswer(const httplib::Request& request, const RecordedRequest& recorded, Answer answer,
                    httplib::Response& response);
    // Waits until stalls are released or the server stops.
    void stall();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Script> scripts_;
    std::vector<Mount> mounts_;
    std::vector<RecordedRequest> log_;
    std::vector<RecordedRequest> unexpected_;
    bool stallsReleased_ = false;
};

}  // namespace TestSupport
