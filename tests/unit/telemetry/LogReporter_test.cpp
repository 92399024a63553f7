/*
 * Checks LogReporter together with RumSender posting to a local test server. enQueue logs the
 * record, and the record is later completed with the envelope members and common fields. A flush
 * request or stop makes the sender post everything queued, while a stalled post is cut off by the
 * final send limit and a second start is ignored. Records queued from several threads each arrive
 * once with a distinct sequence number. Each test uses its own reporter, but CommonLogFields is
 * shared and cleared after use.
 */
#include "telemetry/LogReporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "net/RumSender.h"
#include "support/CapturedLog.h"
#include "support/RumBatch.h"
#include "support/RumEndpoint.h"
#include "support/TestHttpServer.h"

namespace Launcher {
namespace {

using namespace std::chrono_literals;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

constexpr char kLogPath[] = "/prod/log";
// Upper bound on each wait for the server, so a failure ends the test instead of hanging it.
constexpr auto kPatience = 10s;

rapidjson::Document parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

EventRecord event(const char* name) {
    EventRecord record;
    record.setEvent("track", name);
    return record;
}

class LogReporterTest : public ::testing::Test {
protected:
    // Every post to the log path is answered with a success body unless a test replaces the
    // answer.
    void SetUp() override { server.answer(kLogPath, Answer::ok(R"({"statusCode":200})")); }

    // The endpoint never changes during a test: revision 1 from the start.
    RumEndpointProvider provider() { return LauncherTest::fixedRumEndpoint(server.url(kLogPath)); }

    std::vector<rapidjson::Document> receivedRecords() {
        std::vector<rapidjson::Document> records;
        for (const std::string& text : server.rumRecords(kLogPath)) {
            records.push_back(parse(text));
        }
        return records;
    }

    TestHttpServer server;
};

TEST_F(LogReporterTest, EnqueueCompletesTheRecordWithTheEnvelope) {
    CommonLogFields()["LogSource"] = "PLX.launcher";
    CommonLogFields()["OS"] = "LINUX";
    LogReporter reporter;
    LauncherTest::CapturedLog log;

    EventRecord first = event("first");
    first.setText("fn", "a");
    // A caller's own envelope members are replaced in place, not repeated.
    first.document().AddMember("LogTime", "yesterday", first.document().GetAllocator());
    reporter.enQueue(first, false);
    reporter.enQueue(event("second"), false);

    // The log shows the record as given, pretty-printed, with the caller's LogTime still last and
    // no envelope added yet.
    EXPECT_TRUE(
        log.contains("LogReporter::enQueue\r\n{\n    \"LogClass\": \"track\",\n"
                     "    \"LogName\": \"first\",\n    \"~\": {\n        \"s@fn\": \"a\"\n"
                     "    },\n    \"LogTime\": \"yesterday\"\n}"));

    RumSender sender(reporter, provider());
    // One cycle on this thread sends the queued records without starting the background sender.
    sender.runCycle();
    // Cleared after the send, since the common fields are shared by every test in the process.
    CommonLogFields().clear();

    const auto records = receivedRecords();
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::string> names;
    for (auto member = records[0].MemberBegin(); member != records[0].MemberEnd(); ++member) {
        names.emplace_back(member->name.GetString());
    }
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(
        std::vector<std::string>(names.begin(), names.begin() + 6),
        (std::vector<std::string>{"LogClass", "LogName", "~", "LogTime", "LogVersion", "LogSeq"}));
    // Common fields follow the envelope in no fixed order, so they are compared as a set.
    EXPECT_EQ(std::set<std::string>(names.begin() + 6, names.end()),
              (std::set<std::string>{"LogSource", "OS"}));
    EXPECT_EQ(records[0]["LogVersion"].GetInt(), 3);
    EXPECT_TRUE(std::regex_match(records[0]["LogTime"].GetString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})")));
    EXPECT_STREQ(records[0]["OS"].GetString(), "LINUX");
    EXPECT_GE(records[0]["LogSeq"].GetInt(), 1);
    // Sequence numbers are consecutive in queue order.
    EXPECT_EQ(records[1]["LogSeq"].GetInt(), records[0]["LogSeq"].GetInt() + 1);
    EXPECT_STREQ(records[1]["LogName"].GetString(), "second");
}

TEST_F(LogReporterTest, FlushSendsEverythingQueuedAtOnce) {
    LogReporter reporter;  // the real 30-second cycle
    startRumSender(reporter, provider());
    reporter.enQueue(event("waiting"), false);
    // The true flag makes the sender post this record together with the earlier unflushed one in a
    // single request, well before the 30-second cycle.
    reporter.enQueue(event("launcher.exit"), true);

    EXPECT_TRUE(server.waitForRequests(1, kPatience));
    const auto records = receivedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0]["LogName"].GetString(), "waiting");
    EXPECT_STREQ(records[1]["LogName"].GetString(), "launcher.exit");
    reporter.stop();
}

TEST_F(LogReporterTest, StopRunsALastCycle) {
    LogReporter reporter;
    startRumSender(reporter, provider());
    reporter.enQueue(event("late"), false);
    // stop runs a final cycle before returning, so the record is already on the server without any
    // wait.
    reporter.stop();

    EXPECT_FALSE(reporter.isRunning());
    const auto records = receivedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0]["LogName"].GetString(), "late");
}

TEST_F(LogReporterTest, StopEndsAStalledPostAndItsLastCycleWithinTheFinalSendLimit) {
    Answer stalled = Answer::ok(R"({"statusCode":200})");
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer(kLogPath, stalled);
    LauncherTest::CapturedLog log;
    // The second value limits how long stop allows for the stalled post and the final cycle.
    LogReporter reporter(RumSchedule{30s, 500ms});
    startRumSender(reporter, provider());
    reporter.enQueue(event("launcher.exit"), true);
    ASSERT_TRUE(server.waitForRequests(1, kPatience));
    reporter.enQueue(event("late"), false);

    // The post under way would take its full 30 seconds.
    const auto start = std::chrono::steady_clock::now();
    reporter.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(reporter.isRunning());
    // The stalled post is abandoned with a curl error instead of waiting for its body.
    EXPECT_TRUE(log.contains("- failed to perform rum : curl result code 42"));
    // No time was left for the last cycle: it made no request.
    EXPECT_TRUE(log.contains("- failed to perform rum : curl result code 28"));
    EXPECT_EQ(server.requestsFor(kLogPath).size(), 1u);
}

TEST_F(LogReporterTest, UnflushedRecordsGoOutWithTheNextCycle) {
    // With a one-second cycle, an unflushed record goes out without a flush or a stop.
    LogReporter reporter(RumSchedule{1s});
    startRumSender(reporter, provider());
    reporter.enQueue(event("periodic"), false);

    EXPECT_TRUE(server.waitForRequests(1, kPatience));
    EXPECT_EQ(server.rumRecords(kLogPath).size(), 1u);
    reporter.stop();
}

TEST_F(LogReporterTest, StartWhileRunningKeepsTheRunningSender) {
    LogReporter reporter;
    bool secondAsked = false;
    startRumSender(reporter, provider());
    // This provider would record being asked, but the running sender keeps its first provider, so
    // it is not called.
    startRumSender(reporter, [&](std::string&, std::string&, int&) {
        secondAsked = true;
        return false;
    });
    reporter.enQueue(event("one"), false);
    reporter.stop();
    EXPECT_FALSE(secondAsked);
    EXPECT_EQ(server.rumRecords(kLogPath).size(), 1u);

    // Stopped, it can be started again.
    startRumSender(reporter, provider());
    EXPECT_TRUE(reporter.isRunning());
    reporter.enQueue(event("two"), false);
    reporter.stop();
    EXPECT_EQ(server.rumRecords(kLogPath).size(), 2u);
}

TEST_F(LogReporterTest, RecordsFromManyThreadsArriveOnceWithDistinctNumbers) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    // Each thread flushes at i = 0, 10, 20, 30 and 40, so flushes and the one-second cycle race
    // with enqueues from the other threads.
    LogReporter reporter(RumSchedule{1s});
    startRumSender(reporter, provider());
    std::vector<std::thread> raisers;
    for (int t = 0; t < kThreads; ++t) {
        raisers.emplace_back([&reporter, t] {
            for (int i = 0; i < kPerThread; ++i) {
                EventRecord record = event("concurrent");
                record.setInt("thread", t).setInt("i", i);
                reporter.enQueue(record, i % 10 == 0);
            }
        });
    }
    for (auto& raiser : raisers) {
        raiser.join();
    }
    reporter.stop();

    const auto records = receivedRecords();
    // 4 threads times 50 records gives 200, none lost or doubled.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<int> sequence;
    std::set<std::pair<std::int64_t, std::int64_t>> origins;
    for (const auto& record : records) {
        sequence.insert(record["LogSeq"].GetInt());
        origins.emplace(record["~"]["l@thread"].GetInt64(), record["~"]["l@i"].GetInt64());
    }
    // Distinct LogSeq values and distinct thread and index pairs show that no number was given
    // twice and no record was sent twice.
    EXPECT_EQ(sequence.size(), records.size());
    EXPECT_EQ(origins.size(), records.size());
}

}  // namespace
}  // namespace Launcher
