/*
 * Drives CURLWrapper and Launcher::CRequestURL against a local TestHttpServer and checks what each
 * transfer returns and what the server recorded. The Fetch helper runs one blocking GET in its
 * constructor and keeps the libcurl result, the status, the number of write-callback calls and the
 * body. Tests then compare the server's recorded requests, their headers and client ports, to show
 * which headers were sent and whether a TCP connection was reused. The global Launcher::userAgent
 * is changed by two tests, so each saves it first and restores it before any ASSERT can return
 * early. Cancellation is tested by cancelling a pool from a second thread while a transfer is
 * blocked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpClient.h"
#include "support/TestHttpServer.h"
#include "util/SystemInfo.h"

namespace {

using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::TestHttpServer;

// An empty subclass gives the tests a pool object they can construct, hand to CURLWrapper and
// cancel.
class Pool : public _Util::CCancelObj::Pool {};

// Performs one GET of `url` and keeps what arrived.
struct Fetch {
    // The whole transfer runs inside the constructor, so every field is final once the object
    // exists; the request must outlive it because the sink captures this.
    explicit Fetch(CURLWrapper& request, const std::string& url) {
        curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
        // Returning true accepts each chunk, so only the wrapper's own checks can refuse a body
        // here.
        request.setWriteSink([this](const char* data, std::uint32_t size) {
            ++chunks;
            body.append(data, size);
            return true;
        });
        result = request.perform();
        status = request.responseCode();
    }
    CURLcode result = CURLE_OK;
    // Stays 0 only if responseCode reports nothing, for example when no answer arrived.
    std::int32_t status = 0;
    int chunks = 0;
    std::string body;
};

TEST(HttpClient, OkBodyReachesTheSinkChunkByChunk) {
    TestHttpServer server;
    // 300 KiB is large enough that libcurl delivers it in more than one write-callback call, which
    // is what the chunks > 1 check relies on.
    const std::string payload(300 * 1024, 'p');
    server.answer("/big", Answer::ok(payload));

    CURLWrapper request(nullptr);
    Fetch fetch(request, server.url("/big"));
    EXPECT_EQ(fetch.result, CURLE_OK);
    EXPECT_EQ(fetch.status, 200);
    EXPECT_EQ(fetch.body, payload);
    EXPECT_GT(fetch.chunks, 1);
    EXPECT_TRUE(request.isSuccess(fetch.result));
    EXPECT_FALSE(request.isCanceled());
}

// An error status is never a success. When a body exists, its first chunk is refused, giving
// CURLE_WRITE_ERROR and a request marked cancelled. When there is no body, nothing is refused and
// the result stays CURLE_OK.
TEST(HttpClient, NonSuccessAnswersNeverReachTheSink) {
    struct Case {
        const char* name;
        Answer answer;
        CURLcode result;
        std::int32_t status;
        bool markedCancelled;
    };
    const Case cases[] = {
        // The body of an error page is refused on its first chunk.
        {"404 with body", Answer::withStatus(404, "missing"), CURLE_WRITE_ERROR, 404, true},
        {"500 with body", Answer::withStatus(500, "broken"), CURLE_WRITE_ERROR, 500, true},
        // Without a body the callback never runs.
        {"404 without body", Answer::withStatus(404), CURLE_OK, 404, false},
        {"304", Answer::withStatus(304), CURLE_OK, 304, false},
    };
    // One server serves every case; answer("/x") replaces the previous case's answer before each
    // fetch.
    TestHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("/x", c.answer);
        CURLWrapper request(nullptr);
        Fetch fetch(request, server.url("/x"));
        EXPECT_EQ(fetch.result, c.result);
        EXPECT_EQ(fetch.status, c.status);
        EXPECT_EQ(fetch.chunks, 0);
        EXPECT_FALSE(request.isSuccess(fetch.result));
        EXPECT_EQ(request.isCanceled(), c.markedCancelled);
    }
}

TEST(HttpClient, ValidatorDecidesOnceOnTheFirstChunk) {
    TestHttpServer server;
    // A 200 KiB body spans several chunks, so a validator run per chunk would show up as calls >
    // 1.
    server.answer("/v", Answer::ok(std::string(200 * 1024, 'v')));
    for (const bool verdict : {true, false}) {
        SCOPED_TRACE(verdict);
        Launcher::CRequestURL request(nullptr);
        int calls = 0;
        // The validator sees the request itself, so it can read the status before any body byte
        // reaches the sink; false refuses the body with zero chunks delivered.
        request.validator = [&](Launcher::CRequestURL& self) {
            ++calls;
            EXPECT_EQ(self.responseCode(), 200);
            return verdict;
        };
        Fetch fetch(request, server.url("/v"));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(fetch.result, verdict ? CURLE_OK : CURLE_WRITE_ERROR);
        EXPECT_EQ(fetch.chunks == 0, !verdict);
    }
}

TEST(HttpClient, RedirectsAreFollowed) {
    TestHttpServer server;
    server.answer("/old", Answer::redirect(301, "/new"));
    server.answer("/new", Answer::ok("moved here"));
    CURLWrapper request(nullptr);
    Fetch fetch(request, server.url("/old"));
    EXPECT_EQ(fetch.result, CURLE_OK);
    EXPECT_EQ(fetch.status, 200);
    EXPECT_EQ(fetch.body, "moved here");
}

TEST(HttpClient, StringSinkCollectsTheWholeBody) {
    TestHttpServer server;
    server.answer("/doc", Answer::ok("{\"a\":1}"));
    CURLWrapper request(nullptr);
    std::string body = "stale";
    request.setWriteSink(body);
    curl_easy_setopt(request.handle(), CURLOPT_URL, server.url("/doc").c_str());
    EXPECT_EQ(request.perform(), CURLE_OK);
    EXPECT_EQ(body, "{\"a\":1}");
}

TEST(HttpClient, HeadersAccumulateAndOnlyRequestUrlSendsTheUserAgent) {
    TestHttpServer server;
    server.answer("/h", Answer::ok("h"));
    // userAgent is process-wide; it is restored right after the transfers, before the ASSERT below
    // could leave the test early.
    const std::string savedAgent = Launcher::userAgent;
    Launcher::buildUserAgent("1.2.3.4");
    const std::string agent = Launcher::userAgent;
    {
        CURLWrapper plain(nullptr);
        plain.addHeader("X-One: 1");
        plain.addHeader("X-Two: 2");
        Fetch fetch(plain, server.url("/h"));
        // The second fetch uses the launcher's request type, which alone is expected to add
        // User-Agent; the plain wrapper sends only the two headers added to it.
        Launcher::CRequestURL launcherRequest(nullptr);
        Fetch second(launcherRequest, server.url("/h"));
    }
    Launcher::userAgent = savedAgent;

    const auto requests = server.requestsFor("/h");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("X-One"), "1");
    EXPECT_EQ(requests[0].header("X-Two"), "2");
    EXPECT_FALSE(requests[0].hasHeader("User-Agent"));
    EXPECT_EQ(requests[1].header("User-Agent"), agent);

    // "Mozilla/5.0 (<os name>; <a.b.c>; <architecture>) PLX.Launcher/<build version>"
    EXPECT_EQ(agent.rfind("Mozilla/5.0 (" + Launcher::SystemInfo::getOsName() + "; ", 0), 0u)
        << agent;
    EXPECT_NE(agent.find("; " + Launcher::getUserAgentArchitecture() + ") PLX.Launcher/1.2.3.4"),
              std::string::npos)
        << agent;
    const std::string version = Launcher::SystemInfo::getOsVersion();
    // The OS version must have the form a.b.c, exactly two dots, to fit the agent format shown
    // above.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
}

TEST(HttpClient, CurlCodeNamesFollowLibcurl) {
    // Codes libcurl retired render as CURLE_OBSOLETEnn, 100 is CURL_LAST, and values outside the
    // table, such as 101 or -1, render as the number in brackets.
    const std::pair<int, const char*> cases[] = {
        {0, "CURLE_OK"},
        {20, "CURLE_OBSOLETE20"},
        {23, "CURLE_WRITE_ERROR"},
        {28, "CURLE_OPERATION_TIMEDOUT"},
        {41, "CURLE_FUNCTION_NOT_FOUND"},
        {42, "CURLE_ABORTED_BY_CALLBACK"},
        {75, "CURLE_OBSOLETE75"},
        {76, "CURLE_OBSOLETE76"},
        {99, "CURLE_UNRECOVERABLE_POLL"},
        {100, "CURL_LAST"},
        {101, "[101]"},
        {-1, "[-1]"},
    };
    for (const auto& [code, name] : cases) {
        EXPECT_STREQ(Launcher::curlCodeName(code), name) << code;
    }
    // Every code libcurl defines has its own name.
    EXPECT_STREQ(Launcher::curlCodeName(CURLE_PEER_FAILED_VERIFICATION),
                 "CURLE_PEER_FAILED_VERIFICATION");
    EXPECT_STREQ(Launcher::curlCodeName(CURL_LAST), "CURL_LAST");
}

// A transfer that receives nothing ends soon after the pool is cancelled from another thread;
// a transfer without a pool is not reached.
// A transfer after another to the same server rides the kept-alive connection, unless the
// first one ended in a way that leaves the connection unusable.
TEST(HttpClient, NextTransferReusesTheConnectionOfAnOrderlyOne) {
    // A fresh server per case keeps ports from earlier cases out of the comparison. Equal client
    // ports for the two requests mean the second ran on the first one's TCP connection.
    struct Case {
        const char* name;
        Answer first;
        bool reused;
    };
    Answer closing = Answer::ok("last one");
    closing.headers = {{"Connection", "close"}};
    Answer cutShort = Answer::ok(std::string(100000, 'c'));
    // The server sends part of the 100000-byte body and then resets, so the connection dies
    // mid-transfer.
    cutShort.fault = Fault::ResetMidBody;
    const Case cases[] = {
        {"200", Answer::ok("first"), true},
        {"304 without body", Answer::withStatus(304), true},
        // The refused error page is not read to its end: the connection cannot carry more.
        {"404 body refused", Answer::withStatus(404, "missing"), false},
        {"server closes", closing, false},
        {"reset mid-body", cutShort, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.answer("/first", c.first);
        server.answer("/second", Answer::ok("second"));
        {
            // The first transfer runs in its own scope so its handle is returned before the second
            // one is borrowed.
            CURLWrapper request(nullptr);
            Fetch fetch(request, server.url("/first"));
        }
        CURLWrapper request(nullptr);
        Fetch fetch(request, server.url("/second"));
        EXPECT_EQ(fetch.result, CURLE_OK);
        EXPECT_EQ(fetch.body, "second");

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].clientPort == requests[1].clientPort, c.reused);
    }
}

// The handle of a finished transfer is lent again: nothing of the old transfer may travel
// with it.
TEST(HttpClient, ALentHandleCarriesNothingOfItsLastTransfer) {
    TestHttpServer server;
    server.answer("/h", Answer::ok("hello"));
    const std::string savedAgent = Launcher::userAgent;
    Launcher::buildUserAgent("1.2.3.4");
    const std::string agent = Launcher::userAgent;
    {
        Launcher::CRequestURL first(nullptr);
        first.addHeader("X-One: 1");
        // A resume offset of 1 makes libcurl send a Range header, which is checked to be absent
        // from the next transfer.
        curl_easy_setopt(first.handle(), CURLOPT_RESUME_FROM_LARGE, curl_off_t{1});
        Fetch fetch(first, server.url("/h"));
    }
    std::string body;
    {
        CURLWrapper second(nullptr);
        curl_easy_setopt(second.handle(), CURLOPT_URL, server.url("/h").c_str());
        second.setWriteSink(body);
        EXPECT_EQ(second.perform(), CURLE_OK);
    }
    Launcher::userAgent = savedAgent;

    const auto requests = server.requestsFor("/h");
    ASSERT_EQ(requests.size(), 2u);
    // Equal ports show the second transfer reused the first one's connection. The header checks
    // then show that the per-transfer settings did not travel with it.
    EXPECT_EQ(requests[0].clientPort, requests[1].clientPort);
    EXPECT_EQ(requests[0].header("X-One"), "1");
    EXPECT_EQ(requests[0].header("User-Agent"), agent);
    EXPECT_TRUE(requests[0].hasHeader("Range"));
    EXPECT_FALSE(requests[1].hasHeader("X-One"));
    EXPECT_FALSE(requests[1].hasHeader("User-Agent"));
    EXPECT_FALSE(requests[1].hasHeader("Range"));
    EXPECT_EQ(body, "hello");
}

// A server may drop a kept-alive connection just as the client sends on it. libcurl sends
// the request again on a fresh connection within the same transfer: the caller sees one
// transfer, one first-chunk check and the body once.
TEST(HttpClient, ConnectionDroppedAsItIsReusedIsReplacedWithinTheTransfer) {
    TestHttpServer server;
    server.answer("/a", Answer::ok("a"));
    Answer dropped;
    dropped.fault = Fault::EndBeforeAnswer;
    // The first answer for /b ends the connection before replying, and the second answer is a
    // normal 200; the server hands them out in that order.
    server.answerSequence("/b", {dropped, Answer::ok("b")});
    {
        CURLWrapper first(nullptr);
        Fetch fetch(first, server.url("/a"));
        ASSERT_EQ(fetch.result, CURLE_OK);
    }
    Launcher::CRequestURL request(nullptr);
    int validations = 0;
    request.validator = [&](Launcher::CRequestURL&) {
        ++validations;
        return true;
    };
    Fetch fetch(request, server.url("/b"));
    EXPECT_EQ(fetch.result, CURLE_OK);
    EXPECT_EQ(fetch.status, 200);
    EXPECT_EQ(fetch.body, "b");
    EXPECT_EQ(validations, 1);

    const auto a = server.requestsFor("/a");
    const auto b = server.requestsFor("/b");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 2u);
    // The failed attempt went out on the connection kept from /a, and the retry on a new one, yet
    // the validator ran once and the body arrived once.
    EXPECT_EQ(b[0].clientPort, a[0].clientPort);
    EXPECT_NE(b[1].clientPort, a[0].clientPort);
}

// Transfers on many threads at once borrow and return handles concurrently; each gets its own
// answer whole.
TEST(HttpClient, ConcurrentTransfersEachGetTheirOwnAnswer) {
    TestHttpServer server;
    constexpr int kThreads = 6;
    constexpr int kRounds = 4;
    for (int i = 0; i < kThreads * kRounds; ++i) {
        // Each path gets its own length and letter, for example i = 5 gives 1005 bytes of 'f', so
        // an answer delivered to the wrong thread fails the comparison.
        server.answer("/doc" + std::to_string(i), Answer::ok(std::string(1000 + i, 'a' + i % 26)));
    }
    std::vector<std::thread> threads;
    // One counter per thread avoids shared writes; the vectors are compared only after every
    // thread is joined.
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int i = t * kRounds + round;
                CURLWrapper request(nullptr);
                Fetch fetch(request, server.url("/doc" + std::to_string(i)));
                if (fetch.result != CURLE_OK || fetch.body != std::string(1000 + i, 'a' + i % 26)) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    // Exactly 24 requests means no transfer was sent twice or lost.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST(HttpClient, StalledTransferEndsSoonAfterCancelAll) {
    TestHttpServer server;
    Answer stalled = Answer::ok(std::string(1000, 's'));
    stalled.fault = Fault::StallMidBody;
    server.answer("/stall", stalled);

    Pool pool;
    CURLWrapper request(&pool);
    CURLWrapper unpooled(nullptr);
    // Written by the canceller thread and read only after join, which orders the write before the
    // read.
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        // Waiting for the server to see the request, plus 300 ms, makes the cancel land while the
        // transfer is stalled, not before it starts.
        server.waitForRequests(1, std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelledAt = std::chrono::steady_clock::now();
        pool.cancelAll();
    });
    Fetch fetch(request, server.url("/stall"));
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();

    EXPECT_NE(fetch.result, CURLE_OK);
    // The test expects exactly 500 of the 1000 bytes to have arrived before the stall.
    EXPECT_EQ(fetch.body.size(), 500u);
    EXPECT_TRUE(request.isCanceled());
    // The unpooled handle was never registered with the pool, so cancelAll must leave it
    // untouched.
    EXPECT_FALSE(unpooled.isCanceled());
    // Five seconds bounds how long a stalled transfer may take to notice the cancel.
    EXPECT_LT(ended - cancelledAt, std::chrono::seconds(5));
}

}  // namespace
