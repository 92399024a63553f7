/*
 * Starts the dev server as a child process over a portal tree the publish tool signed with the
 * development key and a small CDN tree, then drives it over loopback HTTP with an httplib client.
 * The fixture's SetUp publishes, picks a free port, launches the server and polls it until it
 * answers. Each test then sends its requests and ends with stop(); the request log and the
 * telemetry records are read only after stop() returns. PacedDevServerTest writes a larger payload
 * and fills extraArguments before calling the base SetUp, and a separate test checks that bad
 * --pace values end the server with exit code 2.
 */
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "crypto/Minisign.h"
#include "e2e/ProcessTestSupport.h"
#include "support/LoopbackPort_unix.h"
#include "support/RumBatch.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"

namespace {

namespace fs = std::filesystem;
using ProcessTest::readText;

// The telemetry endpoint's path and key as the deployment names them.
struct RumEndpoint {
    std::string path;
    std::string key;
};

RumEndpoint deploymentRumEndpoint() {
    rapidjson::Document urlConfig;
    urlConfig.Parse(readText(fs::path(LAUNCHER_DEPLOYMENT_DIR) / "url_config.json").c_str());
    const std::string url = urlConfig["rum"]["url"].GetString();
    return {url.substr(url.find('/', url.find("://") + 3)), urlConfig["rum"]["key"].GetString()};
}

// The dev server started on a free port over a portal tree the publisher wrote (signed with
// the development key) and a CDN tree with one file.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The publish tool runs first so the portal folder already holds signed documents when the
        // server starts; publish.err supplies the failure message.
        ProcessTest::Started documents(
            LAUNCHER_PUBLISH_PATH,
            {"--portal-docs", "--portal", (scratch / "portal").string(), "--cdn",
             (scratch / "cdn").string(), "--sign-key", LAUNCHER_DEV_SIGNING_KEY},
            scratch.path(), {}, scratch / "publish");
        ASSERT_EQ(documents.wait(), 0) << readText(scratch / "publish.err");
        // The ten-byte body lets the later checks use exact numbers: "bytes=4-" must return six
        // bytes and HEAD must report a length of 10.
        scratch.write("cdn/releases/full.zip", "0123456789");

        // A port of 0 is treated as failing to find a free port.
        port = LauncherTest::freeLoopbackPort();
        ASSERT_NE(port, 0);
        std::vector<std::string> arguments{
            "--port", std::to_string(port),       "--portal",  (scratch / "portal").string(),
            "--cdn",  (scratch / "cdn").string(), "--rum-out", rumRecords.string(),
            "--log",  requestLog.string()};
        // extraArguments is empty unless a subclass fills it before calling this SetUp, as
        // PacedDevServerTest does with --pace.
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        server = std::make_unique<ProcessTest::Started>(LAUNCHER_DEVSERVER_PATH, arguments,
                                                        scratch.path(), ProcessTest::Environment{},
                                                        scratch / "devserver");
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_connection_timeout(std::chrono::seconds(5));
        client->set_read_timeout(std::chrono::seconds(30));
        // The process may not be listening yet, so "/" is tried up to 500 times with 20 ms pauses,
        // about ten seconds plus request time. A result converts to true whenever a response
        // arrived, so any status counts as ready.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (client->Get("/")) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A fatal failure in SetUp stops the test body from running; the server's stderr explains
        // why it never answered.
        FAIL() << "the dev server did not answer: " << readText(scratch / "devserver.err");
    }

    // Stops the server as a user would (SIGTERM) and gives its exit code.
    int stop() {
        ::kill(server->pid(), SIGTERM);
        // Waits up to 30 seconds; every test expects 0, so a SIGTERM must lead to a clean exit.
        return server->wait(std::chrono::seconds(30));
    }

    // Members are initialised in declaration order, so scratch must stay above rumRecords and
    // requestLog, which are built from it.
    LauncherTest::ScratchFolder scratch{"devserver"};
    // Options after the fixture's own.
    std::vector<std::string> extraArguments;
    fs::path rumRecords = scratch / "rum.jsonl";
    fs::path requestLog = scratch / "requests.log";
    int port = 0;
    std::unique_ptr<ProcessTest::Started> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(DevServerTest, ServesThePortalDocumentsAndTheCdnTreeAsTheLauncherFetchesThem) {
    // Requested with the same client query the portal documents were published for.
    const auto urlConfig = client->Get("/v1.4/plx/launcher?client=VQX");
    ASSERT_TRUE(urlConfig);
    EXPECT_EQ(urlConfig->status, 200);
    // Served under the layout version the launcher requires of a copy it keeps.
    rapidjson::Document served;
    served.Parse(urlConfig->body.c_str());
    ASSERT_TRUE(served.IsObject()) << urlConfig->body;
    EXPECT_STREQ(served["scheme_version"].GetString(), "v1.4");
    EXPECT_TRUE(served["urls"]["tavro"].IsArray());
    const auto routes = client->Get("/v1.4/routes/vesk");
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->status, 200);
    // Each document's signature beside it, the query kept, naming the document.
    for (const auto& [path, body] : {std::pair{"/v1.4/plx/launcher", urlConfig->body},
                                     std::pair{"/v1.4/routes/vesk", routes->body}}) {
        SCOPED_TRACE(path);
        const auto signature = client->Get(std::string(path) + ".minisig?client=VQX");
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->status, 200);
        std::string error;
        const auto parsed = Launcher::Minisign::parseSignature(signature->body, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_TRUE(Launcher::Minisign::verify(TestSupport::devSigningKey().publicKey(), *parsed,
                                               body, error))
            << error;
        const auto comment = Launcher::Minisign::parseTrustedComment(parsed->trustedComment, error);
        ASSERT_TRUE(comment) << error;
        EXPECT_EQ(comment->file, path);
    }

    const auto whole = client->Get("/gc/static/releases/full.zip");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");
    ASSERT_TRUE(whole->has_header("Last-Modified"));

    // A range from byte 4 of the ten-byte file answers 206 with bytes 4 through 9.
    const auto rest = client->Get("/gc/static/releases/full.zip", {{"Range", "bytes=4-"}});
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status, 206);
    EXPECT_EQ(rest->body, "456789");
    const auto head = client->Head("/gc/static/releases/full.zip");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");
    EXPECT_EQ(head->body, "");
    // Sending back the Last-Modified value as If-Modified-Since must give 304, since the file has
    // not changed since the first request.
    const auto unchanged =
        client->Get("/gc/static/releases/full.zip",
                    {{"If-Modified-Since", whole->get_header_value("Last-Modified")}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    const auto missing = client->Get("/gc/static/releases/none.zip");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // The log is read after the server exits; a ranged request is logged with its range after a
    // space, and a missing file adds a line containing " not found)".
    EXPECT_EQ(stop(), 0);
    const std::string log = readText(requestLog);
    EXPECT_NE(log.find("GET /v1.4/plx/launcher?client=VQX\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /gc/static/releases/full.zip bytes=4-\n"), std::string::npos) << log;
    EXPECT_NE(log.find("HEAD /gc/static/releases/full.zip\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" not found)"), std::string::npos) << log;
}

TEST_F(DevServerTest, TheTelemetryEndpointKeepsOnlyBatchesWithTheKey) {
    // The accepted cases need the key in x-api-key; a wrong or absent key answers 403, a body that
    // is not an encoded batch answers 400, and every answer body is {"statusCode":N}. After stop,
    // the records file must hold only the two records of the first case, one per line, so refused
    // posts and the empty batch add nothing.
    const RumEndpoint rum = deploymentRumEndpoint();
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"two records",
         {{"x-api-key", rum.key}},
         TestSupport::encodeRumBatch(
             {R"({"event":"Launcher.Start"})", R"({"event":"Launcher.Exit"})"}),
         200},
        {"wrong key",
         {{"x-api-key", "guess"}},
         TestSupport::encodeRumBatch({R"({"event":"forged"})"}),
         403},
        {"no key", {}, TestSupport::encodeRumBatch({R"({"event":"forged"})"}), 403},
        {"foreign body", {{"x-api-key", rum.key}}, "{\"event\":\"plain\"}", 400},
        {"empty batch", {{"x-api-key", rum.key}}, TestSupport::encodeRumBatch({}), 200},
    };
    for (const Case& post : cases) {
        SCOPED_TRACE(post.what);
        const auto answer =
            client->Post(rum.path, post.headers, post.body, "application/octet-stream");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, post.status);
        EXPECT_EQ(answer->body, "{\"statusCode\":" + std::to_string(post.status) + "}");
    }
    const auto read = client->Get(rum.path);
    ASSERT_TRUE(read);
    // GET on the telemetry path answers 405.
    EXPECT_EQ(read->status, 405);

    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(readText(rumRecords),
              "{\"event\":\"Launcher.Start\"}\n{\"event\":\"Launcher.Exit\"}\n");
}

// The server pacing its CDN tree, as the demo runs it to show a download in progress: 64 KiB
// at 64 KiB/s, four pieces with a quarter of a second's pause after each.
class PacedDevServerTest : public DevServerTest {
protected:
    // Decimal counters joined by commas are appended until at least 64 KiB, then cut to exactly
    // 65536 bytes, so the content varies and a misplaced range shows.
    void SetUp() override {
        for (int i = 0; payload.size() < 64 * 1024; ++i) {
            payload += std::to_string(i) + ",";
        }
        payload.resize(64 * 1024);
        scratch.write("cdn/releases/patch.bin", payload);
        extraArguments = {"--pace", "64"};
        // The base SetUp must come last: it starts the server with extraArguments, and the payload
        // must already be on disk.
        DevServerTest::SetUp();
    }

    std::string payload;
};

TEST_F(PacedDevServerTest, ServesTheCdnTreeAtThePaceAndOtherwiseAsWithoutIt) {
    const std::string path = "/gc/static/releases/patch.bin";
    // Timed with steady_clock, which keeps running as it does even when the wall clock is moved.
    const auto started = std::chrono::steady_clock::now();
    const auto whole = client->Get(path);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, payload);
    EXPECT_GE(took, std::chrono::milliseconds(750));

    // The range from 65000 of the 65536-byte payload must return its last 536 bytes.
    const auto rest = client->Get(path, {{"Range", "bytes=65000-"}});
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status, 206);
    EXPECT_EQ(rest->body, payload.substr(65000));
    const auto head = client->Head(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(payload.size()));
    ASSERT_TRUE(whole->has_header("Last-Modified"));
    const auto unchanged =
        client->Get(path, {{"If-Modified-Since", whole->get_header_value("Last-Modified")}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    const auto missing = client->Get("/gc/static/releases/none.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(stop(), 0);
}

TEST(DevServerOptionsTest, RefusesAPaceThatIsNotAPositiveNumber) {
    LauncherTest::ScratchFolder scratch{"devserver-options"};
    fs::create_directories(scratch / "portal");
    fs::create_directories(scratch / "cdn");
    // Zero, a word, a number with a suffix and an empty value are each refused. Every run writes
    // under the same devserver prefix, so stderr is read right after each wait.
    for (const char* pace : {"0", "fast", "12k", ""}) {
        SCOPED_TRACE(std::string("--pace ") + pace);
        ProcessTest::Started server(
            LAUNCHER_DEVSERVER_PATH,
            {"--port", std::to_string(LauncherTest::freeLoopbackPort()), "--portal",
             (scratch / "portal").string(), "--cdn", (scratch / "cdn").string(), "--pace", pace},
            scratch.path(), ProcessTest::Environment{}, scratch / "devserver");
        EXPECT_EQ(server.wait(std::chrono::seconds(30)), 2);
        EXPECT_NE(readText(scratch / "devserver.err").find("--pace"), std::string::npos);
    }
}

}  // namespace
