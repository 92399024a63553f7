/*
 * Runs the built launcher in its "checkUpdateAppGame" mode once per case, each time against a
 * fresh local server and a fresh launcher folder whose saved URL configuration points its tavro
 * and cdn hosts at that server. The server answers the game manifest and its signature; the test
 * then compares the exact JSON printed on standard output and the exit code, checks that exactly
 * one manifest request was made with its template expanded and nothing else was asked, and
 * compares the folder's tree with a snapshot taken just before the run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "util/Text.h"

// The built launcher in check mode, in a launcher folder of its own: it takes its URL
// configuration from the saved copy there (the copy a refresh of an earlier run leaves), which
// points it at the test's server instead of the deployment's hosts.
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;

// Not older than the compiled-in document's, so the saved copy is the one used.
constexpr const char* kTimeStamp = "17380312129540";

// Collects every path below `root` recursively, with no content, so comparing two results shows
// entries added or removed.
std::set<std::filesystem::path> treeOf(const std::filesystem::path& root) {
    std::set<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        entries.insert(entry.path());
    }
    return entries;
}

// A launcher folder holding a copy of the built launcher, the saved URL configuration and,
// when given, the game's version record.
class LauncherFolder {
public:
    // The folder is fully prepared here, before any run: executable, saved configuration and
    // signature, optional version record and an empty home folder.
    LauncherFolder(const TestHttpServer& server, const std::optional<std::string>& gameVersion) {
        std::filesystem::copy_file(LAUNCHER_EXE_PATH, executable());
        // The cdn base is the server's "/cdn", so the update path
        // "/m/app_game.json?_={{timestamp}}" becomes a request for "/cdn/m/app_game.json", the
        // path each case answers.
        const std::string urlConfig =
            std::string(R"({"scheme_version":"v1.4","time_stamp":")") + kTimeStamp +
            R"(","urls":{"tavro":[")" + server.baseUrl() + R"("],"cdn":[")" + server.url("/cdn") +
            R"("]},"updates":{"app_game":"/m/app_game.json?_={{timestamp}}"}})";
        // The copy is stored scrambled, while its signature is made over the plain text.
        folder.write("storage/.config/url_config.json", ScrambleText(urlConfig));
        folder.write(std::string("storage/.config/") + TestSupport::kSavedUrlConfigSignature,
                     TestSupport::savedUrlConfigSignature(urlConfig));
        // With no version given no record is written; the "no installed game" case then expects an
        // empty current_version.
        if (gameVersion) {
            folder.write("Game/app_game_version.json",
                         R"({"update":{"name":"app_game","version":")" + *gameVersion + R"("}})");
        }
        std::filesystem::create_directories(home());
    }

    std::filesystem::path executable() const { return folder / "launcher.exe"; }
    std::filesystem::path home() const { return folder / "home"; }
    const std::filesystem::path& path() const { return folder.path(); }

    // The child runs in the launcher folder, with HOME set to the folder's own home and the XDG
    // and log variables passed empty.
    LauncherTest::ChildRun runCheck() const {
        return LauncherTest::runChild(executable(), {"checkUpdateAppGame"}, path(),
                                      {{"HOME", home().string()},
                                       {"XDG_DATA_HOME", ""},
                                       {"XDG_CONFIG_HOME", ""},
                                       {"PLX_LOG_LEVEL", ""},
                                       {"PLX_LOG_PATH", ""}});
    }

private:
    LauncherTest::ScratchFolder folder{"check-mode"};
};

// `output` is the whole expected standard output; `exitCode` is 0 for the SUCCESS cases and 1 for
// the others.
struct CheckCase {
    const char* label;
    std::optional<std::string> gameVersion;
    Answer manifest;
    std::string output;
    int exitCode;
};

TEST(CheckModeTest, TheLauncherPrintsTheGameCheckAndExits) {
    const CheckCase cases[] = {
        {"newer release", std::string("1.0.0"),
         Answer::ok(R"({"update":{"name":"app_game","version":"1.0.1"}})"),
         R"({"app_game":{"result":"SUCCESS","current_version":"1.0.0","remote_version":"1.0.1",)"
         R"("need_update":true},"result":"SUCCESS"})",
         0},
        {"same release", std::string("1.0.1"),
         Answer::ok(R"({"update":{"name":"app_game","version":"1.0.1"}})"),
         R"({"app_game":{"result":"SUCCESS","current_version":"1.0.1","remote_version":"1.0.1",)"
         R"("need_update":false},"result":"SUCCESS"})",
         0},
        {"no installed game", std::nullopt,
         Answer::ok(R"({"update":{"name":"app_game","version":"2"}})"),
         R"({"app_game":{"result":"SUCCESS","current_version":"","remote_version":"2",)"
         R"("need_update":true},"result":"SUCCESS"})",
         0},
        {"every server failing", std::string("1.0.0"), Answer::withStatus(404),
         R"({"app_game":{"result":"FAIL_TO_DOWNLOAD_CONFIG","current_version":"1.0.0",)"
         R"("remote_version":"","need_update":false},"result":"FAIL_TO_DOWNLOAD_CONFIG"})",
         1},
        // Deep enough to overflow a recursive parser's stack: refused, not a crash.
        {"manifest of 600 KB of brackets", std::string("1.0.0"),
         Answer::ok(std::string(600 * 1024, '[')),
         R"({"app_game":{"result":"FAIL_TO_PARSE_JSON","current_version":"1.0.0",)"
         R"("remote_version":"","need_update":false},"result":"FAIL_TO_PARSE_JSON"})",
         1},
        {"manifest of another target", std::string("1.0.0"),
         Answer::ok(R"({"update":{"name":"app_loader","version":"7"}})"),
         R"({"app_game":{"result":"MISMATCH_VERSION_NAME","current_version":"1.0.0",)"
         R"("remote_version":"7","need_update":false},"result":"MISMATCH_VERSION_NAME"})",
         1},
    };
    // A new server and folder per case keep request logs and disk trees from carrying over between
    // cases.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        TestHttpServer server;
        server.answer("/cdn/m/app_game.json", c.manifest);
        // The signature is made for the manifest body and its path as the configuration names it,
        // without "/cdn" and without the query.
        server.answer("/cdn/m/app_game.json.minisig",
                      Answer::ok(TestSupport::signatureFor(c.manifest.body, "/m/app_game.json")));
        const LauncherFolder folder(server, c.gameVersion);
        // Taken after the folder is prepared, so only what the run itself adds or removes shows
        // up.
        const auto before = treeOf(folder.path());

        const LauncherTest::ChildRun run = folder.runCheck();

        EXPECT_EQ(run.standardOutput, c.output);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const auto requests = server.requestsFor("/cdn/m/app_game.json");
        // With a single cdn base, even the 404 and refused-manifest cases must fetch the manifest
        // exactly once.
        ASSERT_EQ(requests.size(), 1u);
        // A "{{" left in the request target would mean the timestamp placeholder was sent
        // unexpanded.
        EXPECT_EQ(requests[0].target.find("{{"), std::string::npos) << requests[0].target;
        EXPECT_TRUE(server.unexpectedRequests().empty());
        // The mode only asks: nothing is created or changed on disk.
        EXPECT_EQ(treeOf(folder.path()), before);
    }
}

}  // namespace
