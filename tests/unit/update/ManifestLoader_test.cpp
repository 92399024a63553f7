/*
 * Tests CUpdateINFO::loadRemote, which tries each cdn base in turn for a target's manifest, and
 * the per-target asynchronous loaders reached through loaderFor, startManifestLoaders and
 * clearLoaders. SetUp applies a URL configuration naming three manifests below /m and sets two cdn
 * bases on one server. A second server receives telemetry events, which ReportedEvents collects
 * for each case. Stalled answers keep a load open until releaseStalls, and TearDown calls
 * clearLoaders so loaders do not carry over into the next test.
 */
#include "update/ManifestLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "UpdateInfoTestSupport.h"
#include "config/URLConfig.h"
#include "support/TestHttpServer.h"

namespace Launcher {
namespace {

using namespace std::chrono_literals;
using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::TestHttpServer;
using UpdateTest::ReportedEvents;

// The upper bound for waiting on a request or a stalled load, far beyond what a passing run needs.
constexpr auto kPatience = 20s;

// The path holds the {{currentPath}} and {{version}} placeholders; with the manifest below "/m"
// and version "1.0.1", the full file becomes "/m/1.0.1/full.zip".
std::string manifest(const std::string& name, const std::string& version) {
    return R"({"update":{"name":")" + name + R"(","version":")" + version +
           R"(","path":"{{currentPath}}/{{version}}","full":{"file":"full.zip","size":3}}})";
}

// A valid manifest whose body is held back until releaseStalls.
Answer stalled() {
    Answer answer = Answer::ok(manifest("app_game", "1"));
    answer.fault = Fault::StallBeforeBody;
    return answer;
}

// The URL configuration names the manifests below /m; the cdn list holds the bases /a and
// /b of the test's server.
class ManifestLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        UpdateTest::applyUrlConfigText(R"({"updates":{
            "launcher":"/m/launcher.json?_={{timestamp}}",
            "app_loader":"/m/app_loader.json?_={{timestamp}}",
            "app_game":"/m/app_game.json?_={{timestamp}}"}})");
        UpdateTest::useCdnBases({base("a"), base("b")});
    }
    void TearDown() override { clearLoaders(); }

    std::string base(const std::string& name) const { return cdn.baseUrl() + "/" + name; }
    std::size_t requestsFor(const std::string& path) const { return cdn.requestsFor(path).size(); }

    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    TestHttpServer telemetry;
};

TEST_F(ManifestLoaderTest, LoadRemoteReadsTheManifestRelativeToItsOwnPath) {
    cdn.answer("/a/m/app_game.json", Answer::ok(manifest("app_game", "1.0.1")));
    CUpdateINFO game;

    // /a answers, so /b is never asked.
    EXPECT_EQ(game.loadRemote(URLConfig::cdnUrls(), app_game), SUCCESS);

    EXPECT_EQ(game.version, "1.0.1");
    EXPECT_EQ(game.full.file, "/m/1.0.1/full.zip");
    EXPECT_EQ(game.full.size, 3u);
    const auto requests = cdn.requestsFor("/a/m/app_game.json");
    ASSERT_EQ(requests.size(), 1u);
    // The time stamp was fixed when the URL configuration was applied.
    EXPECT_EQ(requests[0].target.find("{{"), std::string::npos) << requests[0].target;
    EXPECT_EQ(requestsFor("/b/m/app_game.json"), 0u);
}

TEST_F(ManifestLoaderTest, AnUnusableAnswerMovesOnToTheNextServer) {
    struct Case {
        const char* label;
        Answer first;
        std::size_t parseErrors;
        std::size_t mismatches;
    };
    // Each first answer from /a is unusable, and /b always supplies a good app_loader manifest.
    // Only bodies that fail to read as a manifest report a parse error; a manifest naming app_game
    // reports a name mismatch; a 404 or an empty body reports neither.
    const Case cases[] = {
        {"not found", Answer::withStatus(404, "gone"), 0, 0},
        {"empty body", Answer::ok(""), 0, 0},
        {"not JSON", Answer::ok("<html/>"), 1, 0},
        {"no update", Answer::ok("{}"), 1, 0},
        {"other target", Answer::ok(manifest("app_game", "9")), 0, 1},
    };
    cdn.answer("/b/m/app_loader.json", Answer::ok(manifest("app_loader", "2.0")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        cdn.answer("/a/m/app_loader.json", c.first);
        ReportedEvents events(telemetry);
        CUpdateINFO loader;

        EXPECT_EQ(loader.loadRemote(URLConfig::cdnUrls(), app_loader), SUCCESS);

        EXPECT_EQ(loader.version, "2.0");
        EXPECT_EQ(events.named(Events::kLoadRemoteParseError).size(), c.parseErrors);
        EXPECT_EQ(events.named(Events::kLoadRemoteVersionNameMismatch).size(), c.mismatches);
    }
}

TEST_F(ManifestLoaderTest, WhenEveryServerFailsTheLastAttemptDecides) {
    struct Case {
        const char* label;
        std::vector<std::string> bases;
        Answer a;
        Answer b;
        RESULT_CODE result;
        std::size_t mismatches;
    };
    const std::string unreachable = "http://127.0.0.1:1";
    const Answer otherTarget = Answer::ok(manifest("launcher", "5"));
    // Every server fails, and the result follows the last attempt: a refusal twice gives
    // MISMATCH_VERSION_NAME, a refusal then a 404 gives FAIL_TO_DOWNLOAD_CONFIG, yet each refusal
    // is still reported.
    const Case cases[] = {
        {"not found twice",
         {base("a"), base("b")},
         Answer::withStatus(404),
         Answer::withStatus(404),
         FAIL_TO_DOWNLOAD_CONFIG,
         0},
        {"error, then no server",
         {base("a"), unreachable},
         Answer::withStatus(500),
         Answer::withStatus(404),
         FAIL_TO_DOWNLOAD_CONFIG,
         0},
        {"refused twice",
         {base("a"), base("b")},
         otherTarget,
         otherTarget,
         MISMATCH_VERSION_NAME,
         2},
        {"refused, then not found",
         {base("a"), base("b")},
         otherTarget,
         Answer::withStatus(404),
         FAIL_TO_DOWNLOAD_CONFIG,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UpdateTest::useCdnBases(c.bases);
        cdn.answer("/a/m/app_game.json", c.a);
        cdn.answer("/b/m/app_game.json", c.b);
        ReportedEvents events(telemetry);
        CUpdateINFO game;

        EXPECT_EQ(game.loadRemote(URLConfig::cdnUrls(), app_game), c.result);

        EXPECT_EQ(events.named(Events::kLoadRemoteVersionNameMismatch).size(), c.mismatches);
    }
}

TEST_F(ManifestLoaderTest, ATargetWithoutManifestPathIsNotRequested) {
    // The configuration names manifests only for the three targets used in SetUp. For this target,
    // loadRemote and the async loader both end in INVALID_PARAM_TARGET, and no request is sent.
    const auto unnamed = static_cast<UPDATE>(4);
    CUpdateINFO manifest;
    EXPECT_EQ(manifest.loadRemote(URLConfig::cdnUrls(), unnamed), INVALID_PARAM_TARGET);

    loaderFor(unnamed).start();
    EXPECT_EQ(loaderFor(unnamed).getResult(), INVALID_PARAM_TARGET);
    EXPECT_TRUE(cdn.requests().empty());
}

TEST_F(ManifestLoaderTest, ALoaderLoadsOncePerStartAndKeepsItsResult) {
    UpdateTest::useCdnBases({base("a")});
    cdn.answer("/a/m/launcher.json", Answer::ok(manifest("launcher", "0.0.0.300")));
    // loaderFor returns the same object on each call, and nothing is requested before start.
    _UpdateLoader::Async& loader = loaderFor(launcher);
    EXPECT_EQ(&loaderFor(launcher), &loader);
    EXPECT_EQ(loader.getResult(), NOT_COMPLETE);
    EXPECT_TRUE(cdn.requests().empty());

    loader.start();
    // getResult waits for the load. Asking again returns the kept result without a second request.
    EXPECT_EQ(loader.getResult(), SUCCESS);
    EXPECT_EQ(loader.getResult(), SUCCESS);
    EXPECT_EQ(loader.manifest.version, "0.0.0.300");
    EXPECT_EQ(requestsFor("/a/m/launcher.json"), 1u);

    // A joined loader loads afresh when started again.
    cdn.answer("/a/m/launcher.json", Answer::ok("{}"));
    loader.start();
    EXPECT_EQ(loader.getResult(), INVALID_FORMAT);
    EXPECT_EQ(requestsFor("/a/m/launcher.json"), 2u);

    // clearLoaders discards the loaders, so a fresh one reports NOT_COMPLETE.
    clearLoaders();
    EXPECT_EQ(loaderFor(launcher).getResult(), NOT_COMPLETE);
}

TEST_F(ManifestLoaderTest, ASlowManifestDelaysOnlyItsOwnTarget) {
    cdn.answer("/a/m/launcher.json", Answer::ok(manifest("launcher", "1")));
    cdn.answer("/a/m/app_loader.json", Answer::ok(manifest("app_loader", "2")));
    cdn.answer("/a/m/app_game.json", stalled());
    cdn.answer("/b/m/app_game.json", Answer::ok(manifest("app_game", "3")));

    startManifestLoaders();
    // All three requests must have arrived; the launcher and app_loader loads then finish while
    // app_game is held on /a.
    ASSERT_TRUE(cdn.waitForRequests(3, kPatience));
    EXPECT_EQ(loaderFor(launcher).getResult(), SUCCESS);
    EXPECT_EQ(loaderFor(app_loader).getResult(), SUCCESS);
    EXPECT_EQ(loaderFor(app_loader).manifest.version, "2");
    // Starting a running loader again changes nothing.
    loaderFor(app_game).start();
    EXPECT_EQ(requestsFor("/b/m/app_game.json"), 0u);

    // Once the stall is released, the loader ends with the /b manifest, version 3, after a single
    // request to /a.
    cdn.releaseStalls();
    EXPECT_EQ(loaderFor(app_game).getResult(), SUCCESS);
    EXPECT_EQ(loaderFor(app_game).manifest.version, "3");
    EXPECT_EQ(requestsFor("/a/m/app_game.json"), 1u);
}

TEST_F(ManifestLoaderTest, LoadersWalkTheirOwnCopyOfTheCdnList) {
    cdn.answer("/a/m/app_game.json", stalled());
    cdn.answer("/b/m/app_game.json", Answer::ok(manifest("app_game", "4")));
    loaderFor(app_game).start();
    ASSERT_TRUE(cdn.waitForRequests(1, kPatience));

    // The worker goes on using (and here even replacing) the process-wide list meanwhile.
    UpdateTest::useCdnBases({"http://127.0.0.1:1"});
    CUpdateINFO launcherManifest;
    EXPECT_EQ(launcherManifest.loadRemote(URLConfig::cdnUrls(), launcher), FAIL_TO_DOWNLOAD_CONFIG);

    cdn.releaseStalls();
    EXPECT_EQ(loaderFor(app_game).getResult(), SUCCESS);
    EXPECT_EQ(loaderFor(app_game).manifest.version, "4");
}

TEST_F(ManifestLoaderTest, AUserCancelEndsEveryLoadWithoutTryingMoreServers) {
    for (const char* target : {"launcher", "app_loader", "app_game"}) {
        cdn.answer(std::string("/a/m/") + target + ".json", stalled());
    }
    startManifestLoaders();
    ASSERT_TRUE(cdn.waitForRequests(3, kPatience));

    // Each loader ends USERCANCELED, and the count stays at the three first requests, so no load
    // went on to /b.
    run.cancelByUser();

    for (const UPDATE target : {launcher, app_loader, app_game}) {
        EXPECT_EQ(loaderFor(target).getResult(), USERCANCELED) << updateName(target);
    }
    EXPECT_EQ(cdn.requests().size(), 3u);
}

TEST_F(ManifestLoaderTest, ClearLoadersAfterCancellingJoinsLoadsStillRunning) {
    UpdateTest::useCdnBases({base("a")});
    for (const char* target : {"launcher", "app_loader", "app_game"}) {
        cdn.answer(std::string("/a/m/") + target + ".json", stalled());
    }
    startManifestLoaders();
    ASSERT_TRUE(cdn.waitForRequests(3, kPatience));

    // The end of an update sequence: every transfer is cancelled, then the loaders go.
    run.cancelAll();
    clearLoaders();

    EXPECT_EQ(loaderFor(app_game).getResult(), NOT_COMPLETE);
    EXPECT_EQ(cdn.requests().size(), 3u);
}

}  // namespace
}  // namespace Launcher
