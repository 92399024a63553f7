/*
 * Tests three download functions against local test servers. downloadText tries the base URLs in
 * order on each call, passes the body and its URL to a handler, and moves on when an attempt or
 * the handler fails. downloadToFile appends to an open part file, resumes with a Range header,
 * checks the expected size, logs mismatches as telemetry events, and stops on cancel, stalls or
 * redirect loops. downloadToPath writes a new file and runs hooks around the attempts. The fixture
 * holds two servers, a URL list, FakeRun for progress and cancelling, and a captured log.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/Download.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/TestHttpServer.h"
#include "unit/net/FakeRun.h"

namespace {

using Launcher::BaseUrlList;
using Launcher::RESULT_CODE;
using LauncherTest::CapturedLog;
using LauncherTest::ScratchFolder;
using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::TestHttpServer;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixed bytes that do not repeat over a short period, so misplaced or doubled bytes change the
// content: i = 0, 1, 2 give 'a', 'h', 'o', and the i / 251 term shifts the 26-letter cycle, so i =
// 251 gives 'q' instead of 'p'.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return text;
}

// The telemetry events the reporter received while `log` was capturing, by name.
std::vector<std::unique_ptr<rapidjson::Document>> events(const CapturedLog& log,
                                                         const std::string& name) {
    const std::string prefix = "LogReporter::enQueue\r\n";
    std::vector<std::unique_ptr<rapidjson::Document>> found;
    for (const std::string& line : log.lines()) {
        // rfind at position 0 is a starts-with test; every other log line is skipped.
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        auto record = std::make_unique<rapidjson::Document>();
        // The JSON follows the prefix directly; lines that fail to parse or have no LogName are
        // left out.
        record->Parse(line.c_str() + prefix.size());
        if (!record->HasParseError() && record->HasMember("LogName") &&
            name == (*record)["LogName"].GetString()) {
            found.push_back(std::move(record));
        }
    }
    return found;
}

class Download : public ::testing::Test {
protected:
    // Base URLs of the given servers, in order.
    static void listOf(BaseUrlList& list, std::initializer_list<const TestHttpServer*> servers) {
        list.clear();
        for (const TestHttpServer* server : servers) {
            list.add(server->baseUrl(), false);
        }
    }

    // Opens the part file as the update procedure does: for appending.
    _Util::FilePtr openPart(const std::string& initialContent = {}) {
        const auto path = scratch / "file.part";
        if (!initialContent.empty()) {
            // Written before the file is opened, so the handle starts after these bytes.
            scratch.write("file.part", initialContent);
        }
        return _Util::FilePtr(path.wstring(), "ab");
    }
    std::string partContent() { return readAll(scratch / "file.part"); }

    NetTest::FakeRun run;
    CapturedLog log;
    ScratchFolder scratch{"net-download"};
    TestHttpServer first;
    TestHttpServer second;
    BaseUrlList urls;
};

TEST_F(Download, TextTriesBaseUrlsInOrderAndRestartsFromTheFirstNextTime) {
    first.answer("/a.json", Answer::withStatus(500, "down"));
    second.answer("/a.json", Answer::ok("{\"ok\":true}"));
    listOf(urls, {&first, &second});

    // Both calls start again at the failing first server; the call does not remember that the
    // second one worked.
    for (int call = 0; call < 2; ++call) {
        std::string received;
        std::string receivedUrl;
        const RESULT_CODE result = Launcher::downloadText(
            "/a.json", urls, 5, [&](const std::string& body, const std::string& url) {
                received = body;
                receivedUrl = url;
                return Launcher::SUCCESS;
            });
        EXPECT_EQ(result, Launcher::SUCCESS);
        EXPECT_EQ(received, "{\"ok\":true}");
        EXPECT_EQ(receivedUrl, second.url("/a.json"));
    }
    EXPECT_EQ(first.requestsFor("/a.json").size(), 2u);
    EXPECT_EQ(second.requestsFor("/a.json").size(), 2u);
    EXPECT_EQ(log.count("try to download url : " + first.url("/a.json")), 2u);
    EXPECT_EQ(log.count("try to download url : " + second.url("/a.json")), 2u);
    // The log line names the failed URL together with its HTTP status, 500.
    EXPECT_EQ(log.count("fail to download config(23, 500) " + first.url("/a.json") + " "), 2u);
    EXPECT_TRUE(first.unexpectedRequests().empty());
}

// Every answer that is not a usable document fails the attempt and the next base URL is
// tried; the handler's own refusal (a body that is not JSON, say) does the same.
TEST_F(Download, TextAttemptsThatFailMoveOnToTheNextBaseUrl) {
    struct Case {
        const char* name;
        Answer answer;
        RESULT_CODE handlerResult;
    };
    // One byte over kMaxTextBody fails; the next test shows that exactly kMaxTextBody passes.
    Answer tooLong = Answer::ok(std::string(Launcher::kMaxTextBody + 1, 'x'));
    Answer stalled = Answer::ok("{\"late\":1}");
    stalled.fault = Fault::StallBeforeBody;
    Answer reset = Answer::ok(std::string(100000, 'r'));
    reset.fault = Fault::ResetMidBody;
    const Case cases[] = {
        {"empty 200", Answer::ok(""), Launcher::SUCCESS},
        {"404 without body", Answer::withStatus(404), Launcher::SUCCESS},
        {"404 with body", Answer::withStatus(404, "nope"), Launcher::SUCCESS},
        {"body above the cap", tooLong, Launcher::SUCCESS},
        {"stalled past the time limit", stalled, Launcher::SUCCESS},
        {"reset mid-body", reset, Launcher::SUCCESS},
        {"not JSON, refused by the handler", Answer::ok("<html>"), Launcher::FAIL_TO_PARSE_JSON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer bad;
        bad.answer("/doc", c.answer);
        second.answer("/doc", Answer::ok("good"));
        listOf(urls, {&bad, &second});
        std::vector<std::string> bodies;
        const RESULT_CODE result = Launcher::downloadText(
            "/doc", urls, 1, [&](const std::string& body, const std::string&) {
                bodies.push_back(body);
                // The good server's body always succeeds; the bad server's body gets the case's
                // handler result, which only counts when a body reaches the handler.
                return body == "good" ? Launcher::SUCCESS : c.handlerResult;
            });
        EXPECT_EQ(result, Launcher::SUCCESS);
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.back(), "good");
        // Each case uses a fresh bad server, and the good server's request log is cleared after
        // each case, so it counts exactly one request per case.
        EXPECT_EQ(second.requestsFor("/doc").size(), 1u);
        second.clearLog();
    }
}

TEST_F(Download, TextBodyUpToTheCapIsAccepted) {
    const std::string body(Launcher::kMaxTextBody, 'y');
    first.answer("/big.json", Answer::ok(body));
    listOf(urls, {&first});
    std::size_t received = 0;
    EXPECT_EQ(Launcher::downloadText("/big.json", urls, 30,
                                     [&](const std::string& text, const std::string&) {
                                         received = text.size();
                                         return Launcher::SUCCESS;
                                     }),
              Launcher::SUCCESS);
    EXPECT_EQ(received, body.size());
}

TEST_F(Download, TextLastFailureIsReturnedAndEmptyInputsMakeNoRequest) {
    first.answer("/doc", Answer::withStatus(503));
    listOf(urls, {&first});
    auto handler = [](const std::string&, const std::string&) { return Launcher::SUCCESS; };
    // With only a failing server, the last failure is returned: FAIL_TO_DOWNLOAD_CONFIG for text.
    EXPECT_EQ(Launcher::downloadText("/doc", urls, 5, handler), Launcher::FAIL_TO_DOWNLOAD_CONFIG);
    EXPECT_EQ(Launcher::downloadText("", urls, 5, handler), Launcher::INVALID_PARAM_TARGET);

    BaseUrlList empty;
    // An empty URL list fails without any request and logs the target.
    EXPECT_EQ(Launcher::downloadText("/doc", empty, 5, handler), Launcher::FAIL_TO_DOWNLOAD);
    EXPECT_EQ(log.count("try to download empty url /doc"), 1u);
    // Only the first of the three calls reached the server.
    EXPECT_EQ(first.requests().size(), 1u);
}

TEST_F(Download, FileFromStartReplacesWhatThePartFileHeld) {
    const std::string payload = pattern(200000);
    first.answer("/f.zip", Answer::ok(payload));
    listOf(urls, {&first});
    _Util::FilePtr part = openPart("old bytes");
    // With resume false, the 9 bytes "old bytes" are dropped instead of staying in front of the
    // payload, and no Range header is sent.
    EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, false, payload.size(), urls),
              Launcher::SUCCESS);
    part.close();
    EXPECT_EQ(partContent(), payload);
    EXPECT_FALSE(first.requestsFor("/f.zip")[0].hasHeader("Range"));
    const auto progress = run.progress();
    ASSERT_FALSE(progress.empty());
    // Progress ends at exactly 1.0 once the expected size is reached.
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
}

TEST_F(Download, FileResumesAfterTheBytesAlreadyThere) {
    const std::string payload = pattern(3000);
    first.answer("/f.zip", Answer::ok(payload));
    listOf(urls, {&first});
    _Util::FilePtr part = openPart(payload.substr(0, 1000));
    EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, true, 3000, urls), Launcher::SUCCESS);
    part.close();
    EXPECT_EQ(partContent(), payload);
    // The Range start equals the 1000 bytes already in the part file.
    EXPECT_EQ(first.requestsFor("/f.zip")[0].header("Range"), "bytes=1000-");
    const auto progress = run.progress();
    ASSERT_FALSE(progress.empty());
    // Progress counts the bytes already present: the first report is above 1000 of 3000, that is
    // above one third, and reports never go down.
    EXPECT_GT(progress.front(), 1.0f / 3);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i], progress[i - 1]);
    }
}

// A server that answers a resumed request with the whole file must not get it appended to the
// part file, not even when no size is expected; like a 416 the part file cannot be continued,
// which tells the caller to start it afresh.
TEST_F(Download, ResumeFromAServerIgnoringRangesLeavesThePartFileAlone) {
    const std::string payload = pattern(3000);
    Answer wholeFile = Answer::ok(payload);
    // This server answers 200 with all 3000 bytes, which would repeat the first 1000 if appended.
    wholeFile.honourRanges = false;
    first.answer("/f.zip", wholeFile);
    second.answer("/f.zip", Answer::ok(payload));
    listOf(urls, {&first, &second});
    _Util::FilePtr part = openPart(payload.substr(0, 1000));
    // An expected size of 0 means no size is checked, yet the full answer is still refused.
    EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, true, 0, urls),
              Launcher::FAIL_TO_RESUME_DOWNLOAD);
    part.close();
    EXPECT_EQ(partContent(), payload.substr(0, 1000));
    // FAIL_TO_RESUME_DOWNLOAD ends the call without trying the second server.
    EXPECT_TRUE(second.requests().empty());
}

TEST_F(Download, ResumingACompletePartFileEndsWith416WithoutTryingFurther) {
    const std::string payload = pattern(3000);
    first.answer("/f.zip", Answer::ok(payload));
    second.answer("/f.zip", Answer::ok(payload));
    listOf(urls, {&first, &second});
    // A part file already holding all 3000 bytes asks for bytes=3000-, which the server refuses
    // with 416.
    _Util::FilePtr part = openPart(payload);
    EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, true, 3000, urls),
              Launcher::FAIL_TO_RESUME_DOWNLOAD);
    part.close();
    EXPECT_EQ(partContent(), payload);
    EXPECT_TRUE(second.requests().empty());
}

TEST_F(Download, SizeMismatchIsReportedAndTheNextBaseUrlTried) {
    const std::string payload = pattern(3000);
    first.answer("/f.zip", Answer::ok(payload));
    second.answer("/f.zip", Answer::ok(payload));
    listOf(urls, {&first, &second});
    _Util::FilePtr part = openPart();
    // 2999 bytes expected and 3000 served: both servers mismatch, so the call tries both and
    // returns the mismatch.
    EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, false, 2999, urls),
              Launcher::MISMATCH_FILE_SIZE);
    part.close();
    // The refused first chunk is never written.
    EXPECT_EQ(partContent(), "");
    EXPECT_EQ(second.requestsFor("/f.zip").size(), 1u);

    const auto reported = events(log, "MISMATCH_FILE_SIZE");
    // One MISMATCH_FILE_SIZE event per attempt, in order, so the first one belongs to the first
    // server.
    ASSERT_EQ(reported.size(), 2u);
    const rapidjson::Value& fields = (*reported[0])["~"];
    EXPECT_STREQ((*reported[0])["LogClass"].GetString(), "error");
    EXPECT_EQ(fields["s@url"].GetString(), first.url("/f.zip"));
    EXPECT_EQ(fields["l@expectSize"].GetUint64(), 2999u);
    EXPECT_EQ(fields["l@total"].GetUint64(), 3000u);
    // contentLength is the length the server announced, here equal to the total received.
    EXPECT_EQ(fields["l@contentLength"].GetInt64(), 3000);
}

// A server that runs on past the expected size (no length, and no end) is cut off at once;
// its bytes, and those of the earlier attempt it continued, are dropped, so the next base URL
// starts from the first byte.
TEST_F(Download, BytesBeyondTheExpectedSizeEndTheTransferAndEmptyTheFile) {
    const std::string payload = pattern(100000);
    // 100000 payload bytes followed by 32 MiB of filler, sent without a length in 64 KiB chunks.
    Answer endless = Answer::ok(payload + std::string(32 * 1024 * 1024, 'j'));
    endless.fault = Fault::NoLength;
    endless.chunkSize = 64 * 1024;
    first.answer("/f.zip", endless);
    second.answer("/f.zip", Answer::ok(payload));
    listOf(urls, {&first, &second});
    // The part file starts with 1000 bytes, so the first request resumes at bytes=1000-.
    _Util::FilePtr part = openPart(payload.substr(0, 1000));

    EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, true, payload.size(), urls),
              Launcher::SUCCESS);

    part.close();
    EXPECT_TRUE(partContent() == payload);
    EXPECT_EQ(first.requestsFor("/f.zip").at(0).header("Range"), "bytes=1000-");
    // The second server gets no Range header: after the cut-off the part file was emptied, so the
    // download starts from byte 0.
    EXPECT_EQ(second.requestsFor("/f.zip").at(0).header("Range"), "");
    EXPECT_EQ(log.count("more than 100000 bytes from " + first.url("/f.zip") +
                        " : transfer stopped, file emptied"),
              1u);
    const auto reported = events(log, "MISMATCH_FILE_SIZE");
    ASSERT_EQ(reported.size(), 1u);
    const rapidjson::Value& fields = (*reported[0])["~"];
    EXPECT_EQ(fields["s@url"].GetString(), first.url("/f.zip"));
    EXPECT_EQ(fields["l@expectSize"].GetUint64(), 100000u);
    // total counts bytes past the expected 100000, and a contentLength of -1 marks an answer sent
    // without a length.
    EXPECT_GT(fields["l@total"].GetUint64(), 100000u);
    EXPECT_EQ(fields["l@contentLength"].GetInt64(), -1);
}

// What each misbehaving server leaves: the result, and a part file that never looks complete.
TEST_F(Download, FileServerFaults) {
    const std::string payload = pattern(100000);
    struct Case {
        const char* name;
        Answer answer;
        // 0 means no size is expected, as the empty-body test shows.
        std::uint64_t expectedSize;
        RESULT_CODE result;
        bool fileComplete;
    };
    auto faulty = [&](Fault fault) {
        Answer answer = Answer::ok(payload);
        answer.fault = fault;
        return answer;
    };
    // Announces 100000 bytes but sends only 60000, so the transfer ends short.
    Answer longerAnnounced = Answer::ok(payload.substr(0, 60000));
    longerAnnounced.announcedLength = payload.size();
    Answer shorterAnnounced = Answer::ok(payload);
    // The server announces 500 bytes fewer than the 100000 expected, which is a mismatch.
    shorterAnnounced.announcedLength = payload.size() - 500;
    Answer shortNoLength = faulty(Fault::NoLength);
    shortNoLength.body = payload.substr(0, 60000);
    // An answer without an end: the transfer stops at the first byte past the expected size
    // and keeps none of it.
    Answer endless = faulty(Fault::NoLength);
    endless.body = payload + std::string(4 * 1024 * 1024, 'j');
    endless.chunkSize = 64 * 1024;
    Answer slow = Answer::ok(payload);
    slow.chunkSize = 7000;
    slow.chunkDelay = std::chrono::milliseconds(5);
    // The redirect points to /moved.zip, which the same server answers with the payload.
    Answer redirected = Answer::redirect(302, "/moved.zip");
    const Case cases[] = {
        {"reset mid-body", faulty(Fault::ResetMidBody), 0, Launcher::FAIL_TO_DOWNLOAD, false},
        {"body shorter than announced", longerAnnounced, 0, Launcher::FAIL_TO_DOWNLOAD, false},
        {"announced shorter than expected", shorterAnnounced, payload.size(),
         Launcher::MISMATCH_FILE_SIZE, false},
        {"no length, whole body", faulty(Fault::NoLength), payload.size(), Launcher::SUCCESS, true},
        {"no length, closed early", shortNoLength, payload.size(), Launcher::MISMATCH_FILE_SIZE,
         false},
        {"no length, runs on past the size", endless, payload.size(), Launcher::MISMATCH_FILE_SIZE,
         false},
        {"404 without body", Answer::withStatus(404), 0, Launcher::FAIL_TO_DOWNLOAD, false},
        {"404 with body", Answer::withStatus(404, "nope"), 0, Launcher::FAIL_TO_DOWNLOAD, false},
        {"416 on a fresh start", Answer::withStatus(416), 0, Launcher::FAIL_TO_RESUME_DOWNLOAD,
         false},
        {"slow chunks", slow, payload.size(), Launcher::SUCCESS, true},
        {"redirect", redirected, payload.size(), Launcher::SUCCESS, true},
    };
    first.answer("/moved.zip", Answer::ok(payload));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first.answer("/f.zip", c.answer);
        listOf(urls, {&first});
        // Each case starts fresh; with resume false, the part file is replaced from the first
        // byte.
        _Util::FilePtr part = openPart();
        EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, false, c.expectedSize, urls), c.result);
        part.close();
        EXPECT_EQ(partContent() == payload, c.fileComplete);
        // No case may leave more bytes than the payload.
        EXPECT_LE(partContent().size(), payload.size());
    }
    EXPECT_TRUE(first.unexpectedRequests().empty());
}

TEST_F(Download, FileEmptyBodyIsAnEmptyFileUnlessASizeWasExpected) {
    first.answer("/empty", Answer::ok(""));
    listOf(urls, {&first});
    _Util::FilePtr part = openPart("x");
    // Expected size 0 accepts the empty body and truncates the "x" away; the same body against an
    // expected 10 bytes is a mismatch and leaves the file empty.
    EXPECT_EQ(Launcher::downloadToFile("/empty", part, false, 0, urls), Launcher::SUCCESS);
    EXPECT_EQ(Launcher::downloadToFile("/empty", part, false, 10, urls),
              Launcher::MISMATCH_FILE_SIZE);
    part.close();
    EXPECT_EQ(partContent(), "");
}

TEST_F(Download, FileNeedsAnOpenFileAndAPath) {
    listOf(urls, {&first});
    _Util::FilePtr closed;
    // A default FilePtr is not open and is refused as INVALID_FILE before any request.
    EXPECT_EQ(Launcher::downloadToFile("/f", closed, false, 0, urls), Launcher::INVALID_FILE);
    _Util::FilePtr part = openPart();
    EXPECT_EQ(Launcher::downloadToFile("", part, false, 0, urls), Launcher::INVALID_PARAM_TARGET);
    EXPECT_TRUE(first.requests().empty());
}

// The user cancels while the server sends nothing, or the run cancels every transfer at its
// end without a user cancel: the call returns soon with USERCANCELED and the remaining base
// URLs are left alone.
TEST_F(Download, StalledFileTransferCancelledByTheUser) {
    const struct {
        Fault fault;
        bool byUser;
    } cases[] = {{Fault::StallBeforeBody, true},
                 {Fault::StallMidBody, true},
                 {Fault::StallBeforeBody, false}};
    for (const auto& c : cases) {
        const Fault fault = c.fault;
        // Packs fault and flag into one number, ten times the fault value plus 1 for a user
        // cancel, so the three cases are traced apart.
        SCOPED_TRACE(static_cast<int>(fault) * 10 + c.byUser);
        // Cleared for each case so that the previous case's cancel does not carry over.
        run.cancelRequested = false;
        TestHttpServer stalling;
        TestHttpServer spare;
        Answer answer = Answer::ok(pattern(50000));
        answer.fault = fault;
        stalling.answer("/f.zip", answer);
        spare.answer("/f.zip", Answer::ok(pattern(50000)));
        listOf(urls, {&stalling, &spare});

        std::chrono::steady_clock::time_point cancelledAt;
        std::thread user([&] {
            // Waits until the transfer has reached the stalling server, then 300 ms more, so the
            // cancel lands inside the stall.
            stalling.waitForRequests(1, std::chrono::seconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancelledAt = std::chrono::steady_clock::now();
            if (c.byUser) {
                run.cancelByUser();
            } else {
                run.cancelAll();
            }
        });
        _Util::FilePtr part = openPart();
        const RESULT_CODE result = Launcher::downloadToFile("/f.zip", part, false, 50000, urls);
        const auto returned = std::chrono::steady_clock::now();
        user.join();
        part.close();

        EXPECT_EQ(result, Launcher::USERCANCELED);
        EXPECT_LT(returned - cancelledAt, std::chrono::seconds(5));
        // A cancel ends the whole call, so the spare server is never asked.
        EXPECT_TRUE(spare.requests().empty());
        // The part file must never look complete after a cancel.
        EXPECT_NE(partContent().size(), 50000u);
    }
}

// Shortens the stall limit of the transfers made while it lives.
class ShortStallLimit {
public:
    // Saves the current limit and sets a short one; the destructor puts the saved limit back, so
    // later tests run with the usual value.
    ShortStallLimit() : saved_(Launcher::stallLimit()) { Launcher::setStallLimit({1024, 1}); }
    ~ShortStallLimit() { Launcher::setStallLimit(saved_); }

private:
    Launcher::StallLimit saved_;
};

// A server that stops sending, crawls, or sends the request in circles fails its attempt on
// its own: the bytes that arrived stay in the part file and the next base URL continues
// after them.
TEST_F(Download, StallingCrawlingOrLoopingServerGivesWayToTheNextBaseUrl) {
    const ShortStallLimit limit;
    const std::string payload = pattern(50000);
    struct Case {
        const char* name;
        Answer answer;
        int curlResult;
        // Bytes the part file holds when the next base URL takes over; none for "some".
        std::optional<std::size_t> kept;
    };
    Answer stalledMidBody = Answer::ok(payload);
    stalledMidBody.fault = Fault::StallMidBody;
    // The stall starts after 20000 bytes, and those bytes stay in the part file.
    stalledMidBody.faultOffset = 20000;
    Answer stalledBeforeBody = Answer::ok(payload);
    stalledBeforeBody.fault = Fault::StallBeforeBody;
    // 100 bytes every 200 ms: 500 bytes a second, below the limit.
    Answer trickle = Answer::ok(payload);
    trickle.chunkSize = 100;
    trickle.chunkDelay = std::chrono::milliseconds(200);
    const Case cases[] = {
        {"stall mid-body", stalledMidBody, 28, 20000},
        {"stall before the body", stalledBeforeBody, 28, 0},
        {"trickle below the limit", trickle, 28, std::nullopt},
        {"redirect loop", Answer::redirect(302, "/f.zip"), 47, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer bad;
        bad.answer("/f.zip", c.answer);
        second.answer("/f.zip", Answer::ok(payload));
        second.clearLog();
        listOf(urls, {&bad, &second});
        // openPart with no content keeps an existing file, so the part file is emptied here first.
        scratch.write("file.part", "");
        _Util::FilePtr part = openPart();
        const auto started = std::chrono::steady_clock::now();

        // resume is true, so the second server continues after whatever the bad server left.
        EXPECT_EQ(Launcher::downloadToFile("/f.zip", part, true, payload.size(), urls),
                  Launcher::SUCCESS);

        // Limits how long the stalled, slow or looping attempt may take before the second server
        // takes over.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        part.close();
        EXPECT_TRUE(partContent() == payload);
        // The failure log line carries the case's transfer result code and the answer's HTTP
        // status.
        EXPECT_EQ(
            log.count("Fail to download result code " + std::to_string(c.curlResult) +
                      " statuscode " + std::to_string(c.answer.status) + " - " + bad.url("/f.zip")),
            1u);
        const auto resumed = second.requestsFor("/f.zip");
        ASSERT_EQ(resumed.size(), 1u);
        if (c.kept) {
            // A kept count of 0 means no Range header; a kept count of 20000 means "bytes=20000-".
            EXPECT_EQ(resumed[0].header("Range"),
                      *c.kept == 0 ? "" : "bytes=" + std::to_string(*c.kept) + "-");
        } else {
            // For the trickle, the byte count depends on timing, so only the header's form is
            // checked.
            EXPECT_EQ(resumed[0].header("Range").rfind("bytes=", 0), 0u);
        }
        if (c.answer.status == 302) {
            // A redirect to itself is followed kMaxRedirects times after the first request, then
            // the attempt fails.
            EXPECT_EQ(bad.requestsFor("/f.zip").size(),
                      static_cast<std::size_t>(Launcher::kMaxRedirects) + 1);
        }
        // Releases the stalled answers before bad goes out of scope at the end of the iteration.
        bad.releaseStalls();
    }
}

TEST_F(Download, PathWritesANewFileAndRunsTheHooks) {
    const std::string payload = pattern(5000);
    first.answer("/img.png", Answer::withStatus(404));
    second.answer("/img.png", Answer::ok(payload));
    listOf(urls, {&first, &second});
    // The old content must be gone afterwards, not left after the shorter or longer payload.
    scratch.write("out.png", "previous content that is longer than nothing");

    int prepared = 0;
    int succeeded = 0;
    Launcher::DownloadHooks hooks;
    // onPrepare runs before each attempt and may change the request; here the header carries the
    // attempt number.
    hooks.onPrepare = [&](Launcher::CRequestURL& request) {
        ++prepared;
        request.addHeader("X-Attempt: " + std::to_string(prepared));
    };
    // onSuccess runs only after the attempt that got a 200.
    hooks.onSuccess = [&](Launcher::CRequestURL& request) {
        ++succeeded;
        EXPECT_EQ(request.responseCode(), 200);
    };
    const std::wstring destination = (scratch / "out.png").wstring();
    EXPECT_EQ(Launcher::downloadToPath(hooks, "/img.png", destination, urls), Launcher::SUCCESS);
    EXPECT_EQ(readAll(scratch / "out.png"), payload);
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(succeeded, 1);
    // The second server saw "2", so the header was set again for the second attempt.
    EXPECT_EQ(second.requestsFor("/img.png")[0].header("X-Attempt"), "2");
}

TEST_F(Download, PathThatCannotBeCreatedIsReported) {
    listOf(urls, {&first});
    const std::wstring destination = (scratch / "missing-folder" / "out.png").wstring();
    // Unlike downloadCached, downloadToPath does not create missing folders; the open fails before
    // any request is made.
    EXPECT_EQ(Launcher::downloadToPath({}, "/img.png", destination, urls),
              Launcher::FAIL_TO_OPEN_FILE);
    EXPECT_EQ(log.count("Fail to open file "), 1u);
    EXPECT_TRUE(first.requests().empty());
}

// A CDN served from a folder, as the later integration tests use it.
TEST_F(Download, FileFromAServedFolderWithResume) {
    const std::string payload = pattern(700000);
    ScratchFolder cdn{"net-cdn"};
    cdn.write("gc/static/pkg/full.zip", payload);
    // Files under cdn/gc are served at /gc and the base URL adds /static, so "/pkg/full.zip"
    // resolves to gc/static/pkg/full.zip.
    first.serveDirectory(cdn.path() / "gc", "/gc");
    urls.clear();
    urls.add(first.baseUrl() + "/gc/static", false);

    // Resumes after the first 123456 bytes of a 700000-byte file.
    _Util::FilePtr part = openPart(payload.substr(0, 123456));
    EXPECT_EQ(Launcher::downloadToFile("/pkg/full.zip", part, true, payload.size(), urls),
              Launcher::SUCCESS);
    part.close();
    EXPECT_EQ(partContent(), payload);
    EXPECT_TRUE(first.unexpectedRequests().empty());
}

}  // namespace
