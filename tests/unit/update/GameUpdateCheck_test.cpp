/*
 * Tests the game update check against a local HTTP server that serves two cdn bases. The table
 * test sets each case's manifest answers and installed version, captures stdout and compares the
 * whole of it with one JSON object (per-target result, current and remote version, need_update,
 * and the overall result), along with the returned code. The second test calls checkGameUpdate
 * directly and expects an unparsable manifest to give FAIL_TO_PARSE_JSON and raise one telemetry
 * event carrying the body and the full URL.
 */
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

// For example, manifest("app_game", "1.0.1") gives
// {"update":{"name":"app_game","version":"1.0.1"}}. Both texts are spliced in without escaping.
std::string manifest(const std::string& name, const std::string& version) {
    return R"({"update":{"name":")" + name + R"(","version":")" + version + R"("}})";
}

// By default the configuration is loaded, 1.0.0 is installed and both servers answer 404.
struct CheckCase {
    const char* label = "";
    // What loading the configuration before the check gives.
    RESULT_CODE awake = SUCCESS;
    std::string installed = "1.0.0";
    // The answers of the first and the second cdn base for the game's manifest.
    Answer first = Answer::withStatus(404);
    Answer second = Answer::withStatus(404);
    // The exact expected stdout, compared in full, so any extra output fails the case.
    std::string output = "";
    RESULT_CODE result = SUCCESS;
};

// The check runs over the cdn bases /a and /b of the test's server; the game's manifest
// path is /m/app_game.json.
TEST(GameUpdateCheckTest, WritesExactlyOneJsonObjectAndReturnsTheOverallResult) {
    // The expectations show the following. The name matches ignoring case (APP_GAME). Any version
    // difference, including an older one, sets need_update. A 404 on /a falls through to /b. A 404
    // then a 500 gives FAIL_TO_DOWNLOAD_CONFIG with an empty remote version. A wrong name on both
    // bases gives MISMATCH_VERSION_NAME with the second base's version. Quotes and backslashes are
    // escaped. A failed load prints only the overall result.
    const CheckCase cases[] = {
        {.label = "newer release",
         .first = Answer::ok(manifest("app_game", "1.0.1")),
         .output =
             R"({"app_game":{"result":"SUCCESS","current_version":"1.0.0","remote_version":"1.0.1",)"
             R"("need_update":true},"result":"SUCCESS"})"},
        {.label = "same release",
         .first = Answer::ok(manifest("APP_GAME", "1.0.0")),
         .output =
             R"({"app_game":{"result":"SUCCESS","current_version":"1.0.0","remote_version":"1.0.0",)"
             R"("need_update":false},"result":"SUCCESS"})"},
        {.label = "older release",
         .installed = "1.0.1",
         .first = Answer::ok(manifest("app_game", "1.0.0")),
         .output =
             R"({"app_game":{"result":"SUCCESS","current_version":"1.0.1","remote_version":"1.0.0",)"
             R"("need_update":true},"result":"SUCCESS"})"},
        {.label = "no installed game",
         .installed = "",
         .second = Answer::ok(manifest("app_game", "2")),
         .output = R"({"app_game":{"result":"SUCCESS","current_version":"","remote_version":"2",)"
                   R"("need_update":true},"result":"SUCCESS"})"},
        {.label = "every server failing",
         .second = Answer::withStatus(500, "busy"),
         .output =
             R"({"app_game":{"result":"FAIL_TO_DOWNLOAD_CONFIG","current_version":"1.0.0",)"
             R"("remote_version":"","need_update":false},"result":"FAIL_TO_DOWNLOAD_CONFIG"})",
         .result = FAIL_TO_DOWNLOAD_CONFIG},
        {.label = "manifest of another target",
         .first = Answer::ok(manifest("launcher", "3")),
         .second = Answer::ok(manifest("app_loader", "2.0")),
         .output =
             R"({"app_game":{"result":"MISMATCH_VERSION_NAME","current_version":"1.0.0",)"
             R"("remote_version":"2.0","need_update":false},"result":"MISMATCH_VERSION_NAME"})",
         .result = MISMATCH_VERSION_NAME},
        {.label = "texts that need escaping",
         .installed = "1.0 \"beta\"\\",
         .first = Answer::ok(manifest("app_game", "1.1-\xc3\xbc")),
         .output =
             R"({"app_game":{"result":"SUCCESS","current_version":"1.0 \"beta\"\\",)"
             "\"remote_version\":\"1.1-\xc3\xbc\",\"need_update\":true},\"result\":\"SUCCESS\"}"},
        {.label = "configuration not loaded",
         .awake = INVALID_BRAND,
         .first = Answer::ok(manifest("app_game", "2")),
         .output = R"({"result":"INVALID_BRAND"})",
         .result = INVALID_BRAND},
    };

    // The fake run and both servers last across all cases; per case only the answers, the request
    // log and the installed version are reset.
    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    TestHttpServer telemetry;
    UpdateTest::applyUrlConfigText(R"({"updates":{"app_game":"/m/app_game.json?_=1"}})");
    // /a is listed first and is tried before /b, as the fall-through cases rely on.
    UpdateTest::useCdnBases({cdn.url("/a"), cdn.url("/b")});
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        cdn.answer("/a/m/app_game.json", c.first);
        cdn.answer("/b/m/app_game.json", c.second);
        // Cleared so that the empty-log check after a failed load sees only this case's requests.
        cdn.clearLog();
        // Sets the installed version that the output reports as current_version.
        versionRecord(app_game).version = c.installed;

        ::testing::internal::CaptureStdout();
        // The lambda supplies the result of loading the configuration; on anything but SUCCESS no
        // manifest request may reach the cdn.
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

    // The same document serves as the report and provides the allocator.
    rapidjson::Document report;
    EXPECT_EQ(checkGameUpdate(report, report.GetAllocator()), FAIL_TO_PARSE_JSON);

    const auto raised = events.named(Events::kLoadRemoteParseError);
    ASSERT_EQ(raised.size(), 1u);
    // The raw body is reported unchanged, and the URL keeps the configured query string.
    EXPECT_EQ(UpdateTest::ReportedEvents::text(raised[0], "content"), "not json");
    EXPECT_EQ(UpdateTest::ReportedEvents::text(raised[0], "fullURL"),
              cdn.url("/a/m/app_game.json?_=1"));
}

}  // namespace
}  // namespace Launcher
