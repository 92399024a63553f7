#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Download.h"
#include "net/SilentServers.h"
#include "support/BlackHole_unix.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/TestHttpServer.h"
#include "unit/net/FakeRun.h"

// Walks over base URLs whose servers never answer: hosts that drop every packet, and a server
// that takes the connection and says nothing. Each walk waits a bounded time whatever the
// length of its list.
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Launcher::RESULT_CODE;
using LauncherTest::BlackHole;
using LauncherTest::CapturedLog;
using TestSupport::Answer;
using TestSupport::RecordedRequest;
using TestSupport::TestHttpServer;

// Limits of the walks made while it lives, and a fresh memory of unreachable hosts.
class SilenceLimitsForTest {
public:
    explicit SilenceLimitsForTest(Launcher::SilenceLimits limits)
        : saved_(Launcher::silenceLimits()) {
        Launcher::setSilenceLimits(limits);
        Launcher::forgetUnreachableHosts();
    }
    ~SilenceLimitsForTest() {
        Launcher::setSilenceLimits(saved_);
        Launcher::forgetUnreachableHosts();
    }

private:
    Launcher::SilenceLimits saved_;
};

// Ten hosts that drop every packet stand before the server of the document. A walk spends its
// share of waiting and leaves the rest of the list; the next walk skips the hosts that took
// no connection and goes on where the last one stopped, so the third reaches the server.
TEST(SilentServersTest, EachWalkWaitsItsShareAndLaterWalksSkipHostsThatNeverAnswered) {
    NetTest::FakeRun run;
    CapturedLog log;
    const SilenceLimitsForTest limits({500ms, 1750ms});
    std::vector<std::unique_ptr<BlackHole>> holes;
    Launcher::BaseUrlList urls;
    for (int i = 0; i < 10; ++i) {
        holes.push_back(std::make_unique<BlackHole>());
        urls.add(holes.back()->baseUrl(), false);
    }
    TestHttpServer server;
    server.answer("/a.json", Answer::ok("{}"));
    urls.add(server.baseUrl(), false);

    struct Walk {
        RESULT_CODE result;
        // Base URLs asked and skipped by this walk.
        std::size_t tried;
        std::size_t skipped;
        bool outOfTime;
    };
    // 500 ms per silent host: the fourth one gets the 250 ms left of the share.
    const Walk walks[] = {{Launcher::FAIL_TO_DOWNLOAD_CONFIG, 4, 0, true},
                          {Launcher::FAIL_TO_DOWNLOAD_CONFIG, 4, 4, true},
                          {Launcher::SUCCESS, 3, 8, false}};
    std::size_t triedBefore = 0;
    std::size_t skippedBefore = 0;
    std::size_t outOfTimeBefore = 0;
    for (const Walk& walk : walks) {
        const auto started = Clock::now();
        const RESULT_CODE result = Launcher::downloadText(
            "/a.json", urls, 5,
            [](const std::string&, const std::string&) { return Launcher::SUCCESS; });
        const auto took = Clock::now() - started;

        EXPECT_EQ(result, walk.result);
        EXPECT_LT(took, 3s);
        const std::size_t tried = log.count("try to download url : ");
        const std::size_t skipped = log.count("skip url : ");
        const std::size_t outOfTime = log.count("no answer for ");
        EXPECT_EQ(tried - triedBefore, walk.tried);
        EXPECT_EQ(skipped - skippedBefore, walk.skipped);
        EXPECT_EQ(outOfTime - outOfTimeBefore, walk.outOfTime ? 1u : 0u);
        triedBefore = tried;
        skippedBefore = skipped;
        outOfTimeBefore = outOfTime;
    }
    EXPECT_EQ(server.requestsFor("/a.json").size(), 1u);
    for (const auto& hole : holes) {
        EXPECT_TRUE(Launcher::isUnreachableHost(hole->baseUrl() + "/other.zip"));
    }
    EXPECT_FALSE(Launcher::isUnreachableHost(server.url("/a.json")));
}

// A server that takes the connection and never answers would hold a payload transfer until
// the stall limit (a minute); the walk's share ends it, and the host, which did take the
// connection, is not taken for unreachable.
TEST(SilentServersTest, AServerThatAcceptsAndSaysNothingIsLeftWhenTheShareIsSpent) {
    NetTest::FakeRun run;
    CapturedLog log;
    const SilenceLimitsForTest limits({10s, 1000ms});
    LauncherTest::ScratchFolder scratch{"net-silent"};
    std::atomic<bool> released{false};
    TestHttpServer silent;
    TestHttpServer spare;
    silent.handle("/f.zip", [&released](const RecordedRequest&) {
        while (!released) {
            std::this_thread::sleep_for(10ms);
        }
        return Answer::withStatus(503);
    });
    // Lets the handler go before the server stops, however the test ends.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release{released};
    spare.answer("/f.zip", Answer::ok("payload"));
    Launcher::BaseUrlList urls;
    urls.add(silent.baseUrl(), false);
    urls.add(spare.baseUrl(), false);
    _Util::FilePtr part((scratch / "f.zip.part").wstring(), "ab");

    const auto started = Clock::now();
    const RESULT_CODE result = Launcher::downloadToFile("/f.zip", part, true, 7, urls);
    const auto took = Clock::now() - started;

    EXPECT_EQ(result, Launcher::FAIL_TO_DOWNLOAD);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(log.count("Fail to download result code 42 statuscode 0 - " + silent.url("/f.zip")),
              1u);
    EXPECT_EQ(log.count("no answer for "), 1u);
    EXPECT_TRUE(spare.requests().empty());
    EXPECT_FALSE(Launcher::isUnreachableHost(silent.url("/f.zip")));
}

}  // namespace
