// Servers that misbehave on purpose or by accident: a payload transfer that stops or crawls,
// redirects in circles, manifests nested deep enough to overflow a recursive parser, a server
// that ignores the range of a resumed download, file names that lead out of the download
// folder. Each either gives way to the next base URL or fails cleanly, the installed version
// stays startable, and nothing is written outside the installation's folders.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"
#include "net/HttpClient.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_loader;
using Launcher::RESULT_CODE;
using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::TestHttpServer;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::treeOf;

const std::vector<std::string> kOldLoaderTree = {"old.txt"};
const std::vector<std::string> kNewLoaderTree = {"ZOzar.exe", "data/", "data/big.bin"};
const std::string kManifestPath = "/cdn/m/app_loader.json";

std::string loaderArchive() {
    return zipBytes({fileEntry("ZOzar.exe", "loader 1.0.1"),
                     fileEntry("data/big.bin", ZipTest::randomBytes(200 * 1024))});
}

void installOldLoader() {
    const fs::path folder = Scene::folderOfTarget(app_loader);
    fs::remove_all(folder);
    ZipTest::writeAll(folder / "old.txt", "old");
    writeRecord(app_loader, "1.0.0");
    Launcher::versionRecord(app_loader).version = "1.0.0";
}

// A manifest for the app loader that is well-formed JSON but nests `depth` arrays deep.
std::string deepManifest(std::size_t depth) {
    return R"({"update":{"name":"app_loader","version":"1.0.1","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
}

// What overflowed the parser's recursion: 600 KB of unclosed objects.
std::string objectAvalanche() {
    std::string text;
    while (text.size() < 600 * 1024) {
        text += R"({"a":)";
    }
    return text;
}

// A manifest whose full archive is named `file` (JSON string content).
std::string manifestNaming(const std::string& file) {
    return R"({"update":{"name":"app_loader","version":"1.0.1","path":"/m/app_loader/1.0.1",)"
           R"("full":{"file":")" +
           file + R"(","type":"zip"}}})";
}

// Every file and folder below `root`, except the CDN tree the test itself publishes.
std::set<std::string> installationEntries() {
    std::set<std::string> entries;
    const fs::path root = Scene::root();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (relative.rfind("cdn", 0) != 0) {
            entries.insert(relative);
        }
    }
    return entries;
}

// New entries outside the launcher folder and the download folder, where an update has no
// business writing.
std::set<std::string> strayEntries(const std::set<std::string>& before,
                                   const std::set<std::string>& after) {
    const fs::path root = Scene::root();
    auto inside = [&](const std::string& entry, const fs::path& folder) {
        const std::string name = fs::relative(folder, root).generic_string();
        return entry == name || entry.rfind(name + "/", 0) == 0;
    };
    std::set<std::string> stray;
    for (const std::string& entry : after) {
        if (before.count(entry) == 0 && !inside(entry, Scene::launcherFolder()) &&
            !inside(entry, Scene::downloadFolder())) {
            stray.insert(entry);
        }
    }
    return stray;
}

struct HostileCase {
    const char* label = "";
    // Scripts the misbehaving server, which stands first in the CDN list.
    std::function<void(TestHttpServer& bad, const std::string& payloadPath)> script = {};
    // Puts a part file of the archive's first bytes in the download folder first.
    bool partFileBefore = false;
    // The good server ignores ranges.
    bool rangesIgnored = false;
    RESULT_CODE result = Launcher::SUCCESS;
    // A line the run logs ({bad} and {good} stand for the servers' CDN bases).
    std::string logLine = "";
    // The payload requests the good server gets ("<path>" or "<path> <range>"; {kept} stands
    // for the size of what the bad server delivered before it failed).
    std::vector<std::string> goodPayloadRequests = {};
    // A manifest refusal reported to telemetry.
    bool parseErrorEvent = false;
    // The error event the bad server's payload raises, naming its URL ("" for none).
    std::string payloadEvent = "";
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

TEST(HostileServerTest, EveryFaultGivesWayToTheNextServerOrFailsWithTheOldVersionIntact) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    Launcher::setStallLimit({1024, 1});
    const std::string archive = loaderArchive();
    const std::string payload = "/cdn" + Scene::payloadPath(app_loader, "1.0.1", "full.zip");
    const std::string failedPayload =
        "Fail to download result code %d statuscode %d - {bad}" + payload;
    const std::size_t stallOffset = 64 * 1024;
    std::string damaged = archive;
    damaged[damaged.size() / 2] ^= 0x01;

    const HostileCase cases[] = {
        {.label = "stall mid-body",
         .script =
             [&](TestHttpServer& bad, const std::string& path) {
                 Answer answer = Answer::ok(archive);
                 answer.fault = Fault::StallMidBody;
                 answer.faultOffset = stallOffset;
                 bad.answer(path, answer);
             },
         .logLine = replaced(failedPayload, "%d statuscode %d", "28 statuscode 200"),
         .goodPayloadRequests = {payload + " bytes=" + std::to_string(stallOffset) + "-"}},
        {.label = "trickle below the limit",
         .script =
             [&](TestHttpServer& bad, const std::string& path) {
                 Answer answer = Answer::ok(archive);
                 answer.chunkSize = 100;
                 answer.chunkDelay = std::chrono::milliseconds(200);
                 bad.answer(path, answer);
             },
         .logLine = replaced(failedPayload, "%d statuscode %d", "28 statuscode 200"),
         .goodPayloadRequests = {payload + " bytes={kept}-"}},
        // The first server's copy of the file is not the one the manifest pins.
        {.label = "payload not matching its SHA-256",
         .script = [&](TestHttpServer& bad,
                       const std::string& path) { bad.answer(path, Answer::ok(damaged)); },
         .logLine = "checksum mismatch (sha256) expected " + sha256Hex(archive) + " computed " +
                    sha256Hex(damaged) + " : {bad}" + payload,
         .goodPayloadRequests = {payload},
         .payloadEvent = "CHECKSUM_MISMATCH"},
        {.label = "answer without length or end",
         .script =
             [&](TestHttpServer& bad, const std::string& path) {
                 Answer answer = Answer::ok(archive + std::string(16 * 1024 * 1024, 'j'));
                 answer.fault = Fault::NoLength;
                 answer.chunkSize = 64 * 1024;
                 bad.answer(path, answer);
             },
         .logLine = "more than " + std::to_string(archive.size()) + " bytes from {bad}" + payload +
                    " : transfer stopped, file emptied",
         .goodPayloadRequests = {payload},
         .payloadEvent = "MISMATCH_FILE_SIZE"},
        {.label = "redirect loop",
         .script = [&](TestHttpServer& bad,
                       const std::string& path) { bad.answer(path, Answer::redirect(302, path)); },
         .logLine = replaced(failedPayload, "%d statuscode %d", "47 statuscode 302"),
         .goodPayloadRequests = {payload}},
        {.label = "manifest nested too deep",
         .script =
             [&](TestHttpServer& bad, const std::string&) {
                 bad.answer(kManifestPath, Answer::ok(deepManifest(100)));
             },
         .logLine = "try to download url : {good}/m/app_loader.json",
         .goodPayloadRequests = {payload},
         .parseErrorEvent = true},
        {.label = "600 KB of nested objects as manifest",
         .script =
             [&](TestHttpServer& bad, const std::string&) {
                 bad.answer(kManifestPath, Answer::ok(objectAvalanche()));
             },
         .logLine = "try to download url : {good}/m/app_loader.json",
         .goodPayloadRequests = {payload},
         .parseErrorEvent = true},
        {.label = "range ignored on resume",
         .script = [&](TestHttpServer& bad,
                       const std::string& path) { bad.answer(path, Answer::withStatus(404)); },
         .partFileBefore = true,
         .rangesIgnored = true,
         .logLine = "restart download : /m/app_loader/1.0.1/full.zip",
         .goodPayloadRequests = {payload + " bytes=" + std::to_string(stallOffset) + "-", payload}},
        {.label = "file name ending in ../",
         .script =
             [&](TestHttpServer& bad, const std::string&) {
                 bad.answer(kManifestPath, Answer::ok(manifestNaming("../")));
             },
         .result = Launcher::INVALID_ITEM,
         .logLine = "invalid file name of update item : /m/app_loader/1.0.1/../"},
        {.label = "file name ending in ..\\",
         .script =
             [&](TestHttpServer& bad, const std::string&) {
                 // JSON for the name ..\ (one backslash).
                 bad.answer(kManifestPath, Answer::ok(manifestNaming("..\\\\")));
             },
         .result = Launcher::INVALID_ITEM,
         .logLine = "invalid file name of update item : /m/app_loader/1.0.1/..\\"},
        {.label = "file name of a drive",
         .script =
             [&](TestHttpServer& bad, const std::string&) {
                 bad.answer(kManifestPath, Answer::ok(manifestNaming("C:")));
             },
         .result = Launcher::INVALID_ITEM,
         .logLine = "invalid file name of update item : /m/app_loader/1.0.1/C:"},
    };

    Scene scene;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.label);
        installOldLoader();
        fs::remove_all(Scene::downloadFolder());
        scene.publish(app_loader, {"1.0.1", {archive, sha256Hex(archive)}, {}});
        TestHttpServer bad;
        c.script(bad, payload);
        UpdateTest::useCdnBases({bad.url("/cdn"), scene.cdn.url("/cdn")});
        if (c.rangesIgnored) {
            Answer whole = Answer::ok(archive);
            whole.honourRanges = false;
            scene.cdn.answer(payload, whole);
        } else {
            scene.cdn.forget(payload);
        }
        if (c.partFileBefore) {
            ZipTest::writeAll(Scene::downloadFolder() / "full.zip.part",
                              archive.substr(0, stallOffset));
        }
        const std::set<std::string> before = installationEntries();
        Observed observed;

        EXPECT_EQ(scene.update(app_loader), c.result);

        const std::string line =
            replaced(replaced(c.logLine, "{bad}", bad.baseUrl()), "{good}", scene.cdn.url("/cdn"));
        EXPECT_TRUE(observed.logged(line)) << line;

        const std::vector<std::string> requests = scene.payloadRequests();
        if (!c.goodPayloadRequests.empty() &&
            c.goodPayloadRequests[0].find("{kept}") != std::string::npos) {
            // Whatever trickled in before the limit struck is continued, not fetched again.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].rfind(payload + " bytes=", 0), 0u) << requests[0];
            EXPECT_NE(requests[0], payload + " bytes=0-");
        } else {
            EXPECT_EQ(requests, c.goodPayloadRequests);
        }
        if (c.parseErrorEvent) {
            bool reported = false;
            for (const std::string& logged : observed.lines()) {
                reported = reported || (logged.find("loadRemote.parseError") != std::string::npos &&
                                        logged.find("FAIL_TO_PARSE_JSON") != std::string::npos);
            }
            EXPECT_TRUE(reported);
        }
        if (!c.payloadEvent.empty()) {
            const auto events = observed.events(c.payloadEvent);
            EXPECT_EQ(events.size(), 1u);
            for (const auto& event : events) {
                EXPECT_EQ(std::string(event["~"]["s@url"].GetString()), bad.baseUrl() + payload);
            }
        }
        const bool installed = c.result == Launcher::SUCCESS;
        EXPECT_EQ(treeOf(Scene::folderOfTarget(app_loader)),
                  installed ? kNewLoaderTree : kOldLoaderTree);
        EXPECT_EQ(recordOnDisk(app_loader).first, installed ? "1.0.1" : "1.0.0");
        EXPECT_EQ(strayEntries(before, installationEntries()), std::set<std::string>{});
        bad.releaseStalls();
    }
    Launcher::setStallLimit(Launcher::kDefaultStallLimit);
}

}  // namespace
}  // namespace UpdateProcedureTest
