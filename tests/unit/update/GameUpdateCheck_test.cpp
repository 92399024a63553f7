#include "update/GameUpdateCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "UpdateInfoTestSupport.h"
#include "config/VersionInfo.h"
#include "support/TestHttpServer.h"

namespace Launcher {
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;

std::string manifest(const std::string& name, const std::string& version) {
    return R"({"update":{"name":")" + name + R"(","version":")" + version + R"("}})";
}

struct CheckCase {
    const char* label;
    RESULT_CODE awake;
    std::string installed;
    Answer first;
    Answer second;
    std::string output;
    RESULT_CODE result;
};

// The check runs over the cdn bases /a and /b of the test's server; the game's manifest
// path is /m/app_game.json.
TEST(GameUpdateCheckTest, WritesExactlyOneJsonObjectAndReturnsTheOverallResult) {
    const Answer notFound = Answer::withStatus(404);
    const CheckCase cases[] = {
        {"newer release", SUCCESS, "1.0.0", Answer::ok(manifest("app_game", "1.0.1")), notFound,
         R"({"app_game":{"result":"SUCCESS","current_version":"1.0.0","remote_version":"1.0.1",)"
         R"("need_update":true},"result":"SUCCESS"})",
         SUCCESS},
        {"same release", SUCCESS, "1.0.0", Answer::ok(manifest("APP_GAME", "1.0.0")), notFound,
         R"({"app_game":{"result":"SUCCESS","current_version":"1.0.0","remote_version":"1.0.0",)"
         R"("need_update":false},"result":"SUCCESS"})",
         SUCCESS},
        {"older release", SUCCESS, "1.0.1", Answer::ok(manifest("app_game", "1.0.0")), notFound,
         R"({"app_game":{"result":"SUCCESS","current_version":"1.0.1","remote_version":"1.0.0",)"
         R"("need_update":true},"result":"SUCCESS"})",
         SUCCESS},
        {"no installed game", SUCCESS, "", notFound, Answer::ok(manifest("app_game", "2")),
         R"({"app_game":{"result":"SUCCESS","current_version":"","remote_version":"2",)"
         R"("need_update":true},"result":"SUCCESS"})",
         SUCCESS},
        {"every server failing", SUCCESS, "1.0.0", notFound, Answer::withStatus(500, "busy"),
         R"({"app_game":{"result":"FAIL_TO_DOWNLOAD_CONFIG","current_version":"1.0.0",)"
         R"("remote_version":"","need_update":false},"result":"FAIL_TO_DOWNLOAD_CONFIG"})",
         FAIL_TO_DOWNLOAD_CONFIG},
        {"manifest of another target", SUCCESS, "1.0.0", Answer::ok(manifest("launcher", "3")),
         Answer::ok(manifest("app_loader", "2.0")),
         R"({"app_game":{"result":"MISMATCH_VERSION_NAME","current_version":"1.0.0",)"
         R"("remote_version":"2.0","need_update":false},"result":"MISMATCH_VERSION_NAME"})",
         MISMATCH_VERSION_NAME},
        {"texts that need escaping", SUCCESS, "1.0 \"beta\"\\",
         Answer::ok(manifest("app_game", "1.1-\xc3\xbc")), notFound,
         R"({"app_game":{"result":"SUCCESS","current_version":"1.0 \"beta\"\\",)"
         "\"remote_version\":\"1.1-\xc3\xbc\",\"need_update\":true},\"result\":\"SUCCESS\"}",
         SUCCESS},
        {"configuration not loaded", INVALID_BRAND, "1.0.0", Answer::ok(manifest("app_game", "2")),
         notFound, R"({"result":"INVALID_BRAND"})", INVALID_BRAND},
    };

    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    TestHttpServer telemetry;
    UpdateTest::applyUrlConfigText(R"({"updates":{"app_game":"/m/app_game.json?_=1"}})");
    UpdateTest::useCdnBases({cdn.url("/a"), cdn.url("/b")});
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        cdn.answer("/a/m/app_game.json", c.first);
        cdn.answer("/b/m/app_game.json", c.second);
        cdn.clearLog();
        versionRecord(app_game).version = c.installed;

        ::testing::internal::CaptureStdout();
        const RESULT_CODE result = runGameUpdateCheck([&c] { return c.awake; });
        const std::string output = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(output, c.output);
        EXPECT_EQ(result, c.result);
        if (c.awake != SUCCESS) {
            EXPECT_TRUE(cdn.requests().empty());
        }
    }
}

TEST(GameUpdateCheckTest, ARefusedManifestRaisesItsEvent) {
    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    TestHttpServer telemetry;
    UpdateTest::ReportedEvents events(telemetry);
    UpdateTest::applyUrlConfigText(R"({"updates":{"app_game":"/m/app_game.json?_=1"}})");
    UpdateTest::useCdnBases({cdn.url("/a")});
    cdn.answer("/a/m/app_game.json", Answer::ok("not json"));

    rapidjson::Document report;
    EXPECT_EQ(checkGameUpdate(report, report.GetAllocator()), FAIL_TO_PARSE_JSON);

    const auto raised = events.named(Events::kLoadRemoteParseError);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(UpdateTest::ReportedEvents::text(raised[0], "content"), "not json");
    EXPECT_EQ(UpdateTest::ReportedEvents::text(raised[0], "fullURL"),
              cdn.url("/a/m/app_game.json?_=1"));
}

}  // namespace
}  // namespace Launcher
