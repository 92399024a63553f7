/*
 * Tests how RumSender delivers the records queued in a LogReporter: each runCycle call asks the
 * FakeEndpoint provider for an address and key, posts the batch to the loopback TestHttpServer,
 * and the tests then inspect the server's requests, sender.endpoints() and sender.batch(). Cycles
 * run only when a test calls runCycle, so every step is explicit. Records go in through enqueue,
 * and namesInRequest decodes a received body back into record names. The FakeEndpoint must outlive
 * every sender, because the lambdas it hands out capture it by pointer.
 */
#include "net/RumSender.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "deploy/DeploymentSettings.h"
#include "support/CapturedLog.h"
#include "support/RumBatch.h"
#include "support/TestHttpServer.h"
#include "telemetry/LogReporter.h"

namespace Launcher {
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;

// Path the server answers on; every test posts to server.url(kLogPath).
constexpr char kLogPath[] = "/prod/log";
// The tests expect this to arrive as the x-api-key header and to appear in no log line.
constexpr char kKey[] = "Key0Of0The0Test0Endpoint0abcdefghijklmno";
// Default answer body, which counts as a delivery.
constexpr char kAccepted[] = R"({"statusCode":200})";

// Stands in for the telemetry settings of the URL configuration.
class FakeEndpoint {
public:
    // Each call bumps revision_, even with an unchanged url and key, so the provider reports a
    // change. For example, two set calls give revisions 1 and 2.
    void set(const std::string& url, const std::string& key = kKey) {
        std::lock_guard<std::mutex> guard(mutex_);
        url_ = url;
        key_ = key;
        ++revision_;
    }
    // Only the flag changes and revision_ stays as it was. A caller that already holds the current
    // revision gets nothing new from the provider after re-enabling.
    void enable(bool on) {
        std::lock_guard<std::mutex> guard(mutex_);
        enabled_ = on;
    }

    // The sending switch of the settings.
    RumSwitch enabled() {
        // The flag is read at each call, under the same mutex as the setters.
        return [this] {
            std::lock_guard<std::mutex> guard(mutex_);
            return enabled_;
        };
    }

    RumEndpointProvider provider() {
        // revision is the caller's last seen value. Values are filled in and true is returned only
        // when enabled and the revision differs. For example, after one set, a caller at 0 gets
        // revision 1 and true, and its next call gets false.
        return [this](std::string& url, std::string& key, int& revision) {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!enabled_ || revision == revision_) {
                return false;
            }
            url = url_;
            key = key_;
            revision = revision_;
            return true;
        };
    }

private:
    std::mutex mutex_;
    std::string url_;
    std::string key_;
    int revision_ = 0;
    bool enabled_ = true;
};

class RumSenderTest : public ::testing::Test {
protected:
    // Every test starts with kLogPath accepting kAccepted; a test may replace this answer.
    void SetUp() override { server.answer(kLogPath, Answer::ok(kAccepted)); }

    // The batch test expects text back as the "s@t" member of the record's "~" object.
    void enqueue(const char* name, const char* text = "") {
        EventRecord record;
        record.setEvent("track", name).setText("t", text);
        reporter.enQueue(record, false);
    }

    // The names of the records the server received in its `index`th request.
    std::vector<std::string> namesInRequest(std::size_t index) {
        // A missing request fails the test but returns no names instead of indexing past the end.
        const auto requests = server.requestsFor(kLogPath);
        EXPECT_LT(index, requests.size());
        std::vector<std::string> names;
        if (index >= requests.size()) {
            return names;
        }
        const auto records = TestSupport::decodeRumBatch(requests[index].body);
        EXPECT_TRUE(records.has_value());
        // After a failed decode, value_or lets the loop run on nothing. An unparsable record
        // yields "", so there is still one name per record.
        for (const std::string& text : records.value_or(std::vector<std::string>{})) {
            rapidjson::Document record;
            record.Parse(text.c_str(), text.size());
            EXPECT_FALSE(record.HasParseError()) << text;
            names.emplace_back(record.HasParseError() ? "" : record["LogName"].GetString());
        }
        return names;
    }

    TestHttpServer server;
    LogReporter reporter;
    FakeEndpoint endpoint;
};

TEST_F(RumSenderTest, EndpointAddressesFromTheSettings) {
    struct Case {
        std::string url;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"https://rum.example/prod/log",
         {"https://rum.example/prod/log", "http://rum.example/prod/log"}},
        {"HTTPS://Rum.Example/prod/log",
         {"HTTPS://Rum.Example/prod/log", "http://Rum.Example/prod/log"}},
        {"http://rum.example/prod/log", {"http://rum.example/prod/log"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A new sender for each case, so the addresses of the previous case do not carry over.
        RumSender sender(reporter, endpoint.provider());
        endpoint.set(c.url);
        sender.runCycle();
        EXPECT_EQ(sender.endpoints(), c.expected);
    }
    EXPECT_TRUE(server.requests().empty());
}

// While the provider is disabled, the sender never learns an address, and both records stay in the
// reporter across cycles.
TEST_F(RumSenderTest, RecordsWaitWhileNoEndpointIsKnown) {
    RumSender sender(reporter, endpoint.provider());
    endpoint.set(server.url(kLogPath));
    endpoint.enable(false);
    enqueue("a");
    enqueue("b");
    sender.runCycle();
    sender.runCycle();
    EXPECT_EQ(reporter.queuedCount(), 2u);
    EXPECT_TRUE(server.requests().empty());

    // The revision has never been seen, so the provider now hands it over and one request carries
    // both records in queue order.
    endpoint.enable(true);
    sender.runCycle();
    EXPECT_EQ(reporter.queuedCount(), 0u);
    EXPECT_EQ(namesInRequest(0), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RumSenderTest, SwitchingSendingOffStopsASenderThatHoldsTheEndpoint) {
    // The sender holds the endpoint's revision, so the provider will not report it again; only the
    // switch can stop sending.
    RumSender sender(reporter, endpoint.provider(), endpoint.enabled());
    endpoint.set(server.url(kLogPath));
    enqueue("before");
    sender.runCycle();
    ASSERT_EQ(server.requestsFor(kLogPath).size(), 1u);

    // Off with the same endpoint: nothing is posted, the records wait.
    endpoint.enable(false);
    enqueue("while off");
    sender.runCycle();
    sender.runCycle();
    EXPECT_EQ(server.requestsFor(kLogPath).size(), 1u);
    // While switched off, the sender reports no endpoints even though it keeps the revision.
    EXPECT_TRUE(sender.endpoints().empty());
    EXPECT_EQ(reporter.queuedCount(), 1u);

    // On again, still the same endpoint: sending resumes there.
    endpoint.enable(true);
    // The provider still returns false here, since the revision is unchanged, so the sender
    // resumes with the address it kept.
    sender.runCycle();
    EXPECT_EQ(namesInRequest(1), (std::vector<std::string>{"while off"}));
}

TEST_F(RumSenderTest, BatchCarriesScrambledRecordsBetweenSeparators) {
    LauncherTest::CapturedLog log;
    RumSender sender(reporter, endpoint.provider());
    endpoint.set(server.url(kLogPath));
    // Texts whose bytes meet the key and the separator before or after scrambling, and
    // multi-byte UTF-8 of several scripts.
    const std::string key(1, static_cast<char>(Deployment::kScrambleKey));
    const std::string separator(1, static_cast<char>(Deployment::kRecordSeparator));
    const std::string unscrambledSeparator(
        1, static_cast<char>(Deployment::kRecordSeparator ^ Deployment::kScrambleKey));
    const std::vector<std::string> texts = {
        "plain",
        key + separator + unscrambledSeparator,
        "ùéй中\t\n",
        "",
    };
    for (const std::string& text : texts) {
        enqueue("r", text.c_str());
    }
    sender.runCycle();

    const auto requests = server.requestsFor(kLogPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request.header("x-api-key"), kKey);
    ASSERT_GE(request.body.size(), 2u);
    // The body starts with the scramble key byte followed by 0x01.
    EXPECT_EQ(static_cast<unsigned char>(request.body[0]), Deployment::kScrambleKey);
    EXPECT_EQ(static_cast<unsigned char>(request.body[1]), 0x01);

    const auto records = TestSupport::decodeRumBatch(request.body);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        rapidjson::Document record;
        record.Parse((*records)[i].c_str(), (*records)[i].size());
        ASSERT_FALSE(record.HasParseError()) << (*records)[i];
        const auto& field = record["~"]["s@t"];
        EXPECT_EQ(std::string(field.GetString(), field.GetStringLength()), texts[i]);
    }
    // A delivered batch shrinks to two bytes, the header checked above.
    EXPECT_EQ(sender.batch().size(), 2u);
    EXPECT_TRUE(log.contains("- success to perform rum : " + server.url(kLogPath)));
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
}

// Only a 2xx answer whose JSON object has a statusCode member counts, whatever that member's type.
// The cases expect these to fail as parse errors: text, empty bodies, 100 levels of nesting, 600
// KiB of brackets and an invalid UTF-8 byte. An object without statusCode, or an array, is logged
// as an empty statusCode. A 2 MiB body and a 500 with a body are expected to end with curl code
// 23, and a bodyless 404 is logged with its status.
TEST_F(RumSenderTest, OnlyA2xxJsonAnswerWithStatusCodeDeliversTheBatch) {
    struct Case {
        Answer answer;
        bool delivered;
        std::string logLine;
    };
    const Case cases[] = {
        {Answer::ok(R"({"statusCode":200})"), true, "- success to perform rum : "},
        {Answer::ok(R"({"statusCode":"rejected"})"), true, "- success to perform rum : "},
        {Answer::withStatus(201, R"({"statusCode":1})"), true, "- success to perform rum : "},
        {Answer::ok("accepted"), false, "fail to parse json"},
        {Answer::ok(""), false, "fail to parse json"},
        {Answer::ok("{}"), false, "empty statusCode : {}"},
        {Answer::ok(R"([{"statusCode":1}])"), false, R"(empty statusCode : [{"statusCode":1}])"},
        {Answer::ok(R"({"statusCode":200,"x":)" + std::string(100, '[') + std::string(100, ']') +
                    "}"),
         false, "fail to parse json"},
        {Answer::ok(std::string(600 * 1024, '[')), false, "fail to parse json"},
        {Answer::ok("{\"statusCode\":\"caf\xE9\"}"), false, "fail to parse json"},
        {Answer::ok(std::string(2 * 1024 * 1024, ' ') + R"({"statusCode":200})"), false,
         "- failed to perform rum : curl result code 23"},
        {Answer::withStatus(404), false, "- failed to perform rum : status code  404"},
        {Answer::withStatus(500, R"({"statusCode":500})"), false,
         "- failed to perform rum : curl result code 23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine + " / " + c.answer.body.substr(0, 80));
        LauncherTest::CapturedLog log;
        server.answer(kLogPath, c.answer);
        // A new sender per case; set bumps the revision so each sender gets the address.
        RumSender sender(reporter, endpoint.provider());
        endpoint.set(server.url(kLogPath));
        enqueue("r");
        sender.runCycle();
        // Delivered exactly when the batch is back to its two header bytes.
        EXPECT_EQ(sender.batch().size() == 2u, c.delivered);
        EXPECT_TRUE(log.contains(c.logLine));
    }
}

TEST_F(RumSenderTest, UndeliveredBatchGoesOutWithTheNextCycleAndNewRecords) {
    // The first post is refused with 503 and the second accepted.
    server.answerSequence(kLogPath, {Answer::withStatus(503), Answer::ok(kAccepted)});
    RumSender sender(reporter, endpoint.provider());
    endpoint.set(server.url(kLogPath));

    enqueue("first");
    sender.runCycle();
    // The refused batch is kept, so it holds more than the header.
    EXPECT_GT(sender.batch().size(), 2u);
    enqueue("second");
    // The kept batch and the new record go out together in one request.
    sender.runCycle();
    EXPECT_EQ(sender.batch().size(), 2u);
    sender.runCycle();  // nothing queued: no request at all

    ASSERT_EQ(server.requestsFor(kLogPath).size(), 2u);
    EXPECT_EQ(namesInRequest(1), (std::vector<std::string>{"first", "second"}));
}

// The TLS address fails first in cycle one and the plain twin delivers. The twin then moves to the
// front, so cycle two logs no failure. A new setting resets the order to TLS first.
TEST_F(RumSenderTest, AnAddressThatFailedMovesBehindTheOneThatAnswered) {
    LauncherTest::CapturedLog log;
    // The loopback server speaks plain HTTP only, so the TLS address fails and its twin works.
    const std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + kLogPath;
    const std::string plain = server.url(kLogPath);
    RumSender sender(reporter, endpoint.provider());
    endpoint.set(secure);

    enqueue("first");
    sender.runCycle();
    EXPECT_EQ(sender.endpoints(), (std::vector<std::string>{plain, secure}));
    EXPECT_TRUE(log.contains("- failed to perform rum : curl result code "));
    EXPECT_TRUE(log.contains("- success to perform rum : " + plain));

    LauncherTest::CapturedLog secondCycle;
    enqueue("second");
    sender.runCycle();
    EXPECT_FALSE(secondCycle.contains("- failed to perform rum"));
    EXPECT_EQ(sender.endpoints(), (std::vector<std::string>{plain, secure}));
    EXPECT_EQ(namesInRequest(1), (std::vector<std::string>{"second"}));

    // A changed setting starts over with the new address and its twin, in their own order.
    endpoint.set("https://127.0.0.1:1/other");
    sender.runCycle();
    EXPECT_EQ(sender.endpoints(),
              (std::vector<std::string>{"https://127.0.0.1:1/other", "http://127.0.0.1:1/other"}));
}

// A launcher that checks signatures never posts in the clear: the TLS handshake with the
// loopback server (which speaks plain HTTP) fails, and the key and records stay unsent.
TEST_F(RumSenderTest, TlsOnlySenderNeverFallsBackToPlainHttp) {
    LauncherTest::CapturedLog log;
    const std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + kLogPath;
    // No switch is given, and TlsOnly means no plain twin. Each of the two cycles fails once at
    // the handshake, so the server never sees a request and the batch is kept.
    RumSender sender(reporter, endpoint.provider(), {}, RumTransport::TlsOnly);
    endpoint.set(secure);
    enqueue("first");

    sender.runCycle();
    sender.runCycle();

    EXPECT_EQ(sender.endpoints(), (std::vector<std::string>{secure}));
    EXPECT_TRUE(log.contains("rum endpoint " + secure +
                             " : no plain-HTTP fallback while signatures are checked"));
    EXPECT_EQ(log.count("- failed to perform rum : curl result code "), 2u);
    EXPECT_FALSE(log.contains("- success to perform rum"));
    EXPECT_TRUE(server.requestsFor(kLogPath).empty());
    EXPECT_GT(sender.batch().size(), 2u);
}

// A 500 on both addresses leaves their order unchanged and the batch undelivered.
TEST_F(RumSenderTest, EveryAddressFailingKeepsTheirOrderAndTheBatch) {
    server.answer(kLogPath, Answer::withStatus(500));
    const std::string secure = "https://127.0.0.1:" + std::to_string(server.port()) + kLogPath;
    RumSender sender(reporter, endpoint.provider());
    endpoint.set(secure);
    enqueue("r");
    sender.runCycle();
    EXPECT_EQ(sender.endpoints(), (std::vector<std::string>{secure, server.url(kLogPath)}));
    EXPECT_GT(sender.batch().size(), 2u);
}

TEST_F(RumSenderTest, ANewKeyIsSentOnceTheSettingsChange) {
    RumSender sender(reporter, endpoint.provider());
    endpoint.set(server.url(kLogPath), "first-key");
    enqueue("a");
    sender.runCycle();
    // The same url with a new key is still a new revision, so the second post carries the new key.
    endpoint.set(server.url(kLogPath), "second-key");
    enqueue("b");
    sender.runCycle();

    const auto requests = server.requestsFor(kLogPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("x-api-key"), "first-key");
    EXPECT_EQ(requests[1].header("x-api-key"), "second-key");
}

}  // namespace
}  // namespace Launcher
