/*
 * Tests the step that fetches in-game resources: the images listed in the URL configuration's
 * in-game image map, and a routes document from the portal bases, all stored in the per-user
 * resource folder. Each test points the data home at a scratch folder, fills the image map,
 * scripts answers on one local HTTP server, calls requestInGameResources and then checks which
 * paths the server saw and which files exist. The environment variable, cdn bases, portal list and
 * image map are process-wide, so SetUp resets them before every test. The FakeRun member counts
 * background reloads and carries the cancel flag the step reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MinisignSigner.h"
#include "UpdateInfoTestSupport.h"
#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/UserFolders.h"
#include "fs/PictureCheck.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "support/TestPictures.h"
#include "update/InGameResources.h"
#include "util/JsonInput.h"
#include "util/Text.h"

namespace Launcher {
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;

// Reads the whole file as raw bytes; for a missing file the stream fails and the result is an
// empty string, so a wrong expectation shows up as a content mismatch.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// This test process's own data home, so the resource folder is a scratch folder.
const LauncherTest::ScratchFolder& dataHome() {
    // The function-local static is built once per process, so every test shares this one folder;
    // SetUp empties it instead of making a new one.
    static const LauncherTest::ScratchFolder folder("update-data-home");
    return folder;
}

// Pictures the image step stores: it refuses anything else.
std::string bmp(std::uint8_t shade) {
    // A different shade gives different bytes, which lets a test tell an old background from a new
    // one.
    return TestPictures::bitmap(2, 2, shade);
}

// Only a header with height 1; a different width gives a different body, so stored files can be
// matched to their answers.
std::string png(std::uint32_t width) {
    return TestPictures::pngHeader(width, 1);
}

// The tests that use this rely on the step asking again with If-Modified-Since, so an image whose
// time has not changed is not transferred again.
Answer image(const std::string& body, std::int64_t lastModified) {
    Answer answer = Answer::ok(body);
    answer.lastModified = lastModified;
    return answer;
}

// The server is both the cdn (images below /img) and the portal (bases /p1 and /p2).
class InGameResourcesTest : public ::testing::Test {
protected:
    // The variable must be set before resourceDirectory() is read. The check is a prefix test
    // (rfind at 0) and fails when the folder was fixed earlier in the process under another data
    // home. The folder is then wiped so no stored file survives from an earlier test.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", dataHome().path().c_str(), 1);
        resources = resourceDirectory();
        ASSERT_EQ(resources.rfind(dataHome().path().wstring(), 0), 0u)
            << "another test of this process fixed the data home first; run this test alone";
        std::filesystem::remove_all(dataHome().path());
        std::filesystem::create_directories(dataHome().path());

        // The cdn and both portal bases point at the one server; the portal order, /p1 then /p2,
        // is what the routes tests rely on.
        UpdateTest::useCdnBases({server.baseUrl()});
        URLConfig::tavroUrls().clear();
        URLConfig::tavroUrls().add(server.url("/p1"), false);
        URLConfig::tavroUrls().add(server.url("/p2"), false);
        URLConfig::inGameImages().clear();
    }
    // The image map is process-wide, so it is emptied after each test as well as before it.
    void TearDown() override { URLConfig::inGameImages().clear(); }

    std::filesystem::path resource(const std::string& name) const {
        return std::filesystem::path(resources) / name;
    }

    // The image paths requested, sorted: the images transfer at the same time.
    std::vector<std::string> imageRequests() const {
        // The "/img/" prefix test leaves out the portal's routes requests.
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            if (request.path.rfind("/img/", 0) == 0) {
                paths.push_back(request.path);
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    UpdateTest::FakeRun run;
    TestHttpServer server;
    std::wstring resources;
};

TEST_F(InGameResourcesTest, ImagesAreStoredByNameAndOnlyANewBackgroundIsShown) {
    auto& images = URLConfig::inGameImages();
    // The query with the placeholder is configured here, but request.path holds no query, so the
    // filled-in time stamp plays no part in the comparisons.
    images["Launcher_bg.bmp"] = "/img/bg.bmp?_={{timestamp}}";
    images["Splash.png"] = "/img/splash.png";
    images["logo.png"] = "/img/logo.png";
    server.answer("/img/bg.bmp", image(bmp(1), 1000000));
    // A 404 for one image leaves no file under its name and still lets the step return SUCCESS.
    server.answer("/img/splash.png", Answer::withStatus(404));
    server.answer("/img/logo.png", Answer::ok(png(1)));

    EXPECT_EQ(requestInGameResources(), SUCCESS);
    EXPECT_EQ(imageRequests(),
              (std::vector<std::string>{"/img/bg.bmp", "/img/logo.png", "/img/splash.png"}));
    EXPECT_EQ(fileText(resource("Launcher_bg.bmp")), bmp(1));
    EXPECT_EQ(fileText(resource("logo.png")), png(1));
    EXPECT_FALSE(std::filesystem::exists(resource("Splash.png")));
    // The only background slot was written, so the reload count is 1.
    EXPECT_EQ(run.backgroundReloads, 1);

    // Unchanged on the server: not transferred again, nothing to show.
    EXPECT_EQ(requestInGameResources(), SUCCESS);
    EXPECT_EQ(run.backgroundReloads, 1);
    EXPECT_EQ(fileText(resource("Launcher_bg.bmp")), bmp(1));

    // A later Last-Modified time makes the server answer with the new picture, so it is stored and
    // shown a second time.
    server.answer("/img/bg.bmp", image(bmp(2), 2000000));
    EXPECT_EQ(requestInGameResources(), SUCCESS);
    EXPECT_EQ(run.backgroundReloads, 2);
    EXPECT_EQ(fileText(resource("Launcher_bg.bmp")), bmp(2));
}

// Slots that name the same remote image (a culture variant served by the default picture)
// get it from one request, each in its own file; a shared background still counts once.
TEST_F(InGameResourcesTest, SlotsNamingTheSameRemoteImageShareOneRequest) {
    auto& images = URLConfig::inGameImages();
    images["Launcher_bg.bmp"] = "/img/bg.bmp?_={{timestamp}}";
    images["Launcher_bg.culture.bmp"] = "/img/bg.bmp?_={{timestamp}}";
    images["logo.png"] = "/img/logo.png";
    images["logo.culture.png"] = "/img/logo.png";
    images["table.png"] = "/img/table.png";
    // Every answer carries a Last-Modified time, which makes the second run's requests
    // conditional.
    server.answer("/img/bg.bmp", image(bmp(3), 1000000));
    server.answer("/img/logo.png", image(png(2), 1000000));
    server.answer("/img/table.png", image(png(3), 1000000));

    EXPECT_EQ(requestInGameResources(), SUCCESS);
    EXPECT_EQ(imageRequests(),
              (std::vector<std::string>{"/img/bg.bmp", "/img/logo.png", "/img/table.png"}));
    EXPECT_EQ(fileText(resource("Launcher_bg.bmp")), bmp(3));
    EXPECT_EQ(fileText(resource("Launcher_bg.culture.bmp")), bmp(3));
    EXPECT_EQ(fileText(resource("logo.png")), png(2));
    EXPECT_EQ(fileText(resource("logo.culture.png")), png(2));
    EXPECT_EQ(fileText(resource("table.png")), png(3));
    // Two background slots were written, yet only one reload is counted.
    EXPECT_EQ(run.backgroundReloads, 1);

    // Every slot now holds the current picture: one conditional request each, nothing moves.
    server.clearLog();
    EXPECT_EQ(requestInGameResources(), SUCCESS);
    EXPECT_EQ(imageRequests(),
              (std::vector<std::string>{"/img/bg.bmp", "/img/logo.png", "/img/table.png"}));
    // The first run stored each image with its Last-Modified time, so each image request in this
    // run must be conditional.
    for (const auto& request : server.requests()) {
        if (request.path.rfind("/img/", 0) == 0) {
            EXPECT_TRUE(request.hasHeader("If-Modified-Since")) << request.path;
        }
    }
    EXPECT_EQ(run.backgroundReloads, 1);
}

// Parent references, sub-folders with either slash and a drive prefix are each rejected before any
// request is sent, so ok.png is the only image fetched. The last check looks one level above the
// resource folder, where "../escape.png" would have landed.
TEST_F(InGameResourcesTest, ImageNamesThatAreNoPlainFileNamesAreSkipped) {
    auto& images = URLConfig::inGameImages();
    for (const char* name : {"../escape.png", "..", "sub/x.png", "sub\\x.png", "C:x.png"}) {
        images[name] = "/img/escape.png";
    }
    images["ok.png"] = "/img/ok.png";
    server.answer("/img/escape.png", Answer::ok(png(4)));
    server.answer("/img/ok.png", Answer::ok(png(5)));

    EXPECT_EQ(requestInGameResources(), SUCCESS);

    EXPECT_EQ(imageRequests(), std::vector<std::string>{"/img/ok.png"});
    EXPECT_EQ(fileText(resource("ok.png")), png(5));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(resources) / ".." / "escape.png"));
}

TEST_F(InGameResourcesTest, TheRoutesDocumentIsStoredScrambledFromTheFirstPortalThatAnswers) {
    const std::string routes = R"({"routes":["a","b"]})";
    // An empty 200 answer from the first portal counts as no answer, so the second portal is
    // asked.
    server.answer("/p1/v1.4/routes/vesk", Answer::ok(""));
    server.answer("/p2/v1.4/routes/vesk", Answer::ok(routes));

    EXPECT_EQ(requestInGameResources(), SUCCESS);

    ASSERT_EQ(server.requestsFor("/p1/v1.4/routes/vesk").size(), 1u);
    const auto requests = server.requestsFor("/p2/v1.4/routes/vesk");
    ASSERT_EQ(requests.size(), 1u);
    // The routes target gets a clientid query, and every placeholder must be filled in before the
    // request is sent.
    EXPECT_NE(requests[0].target.find("?clientid="), std::string::npos) << requests[0].target;
    EXPECT_EQ(requests[0].target.find("{{"), std::string::npos) << requests[0].target;
    const std::string stored = fileText(resource("routes.json"));
    // The stored file is the scrambled text, not the JSON as it arrived.
    EXPECT_EQ(stored, ScrambleText(routes));
}

// Failing answers for the image and both portals leave the files seeded beforehand untouched, and
// the step still returns SUCCESS. The /p2 count shows the second portal was still tried after the
// first failed.
TEST_F(InGameResourcesTest, FailuresLeaveTheFilesOfEarlierRuns) {
    URLConfig::inGameImages()["logo.png"] = "/img/logo.png";
    server.answer("/img/logo.png", Answer::withStatus(500, "busy"));
    server.answer("/p1/v1.4/routes/vesk", Answer::withStatus(404));
    server.answer("/p2/v1.4/routes/vesk", Answer::withStatus(503));
    std::filesystem::create_directories(resources);
    std::ofstream(resource("logo.png"), std::ios::binary) << "old logo";
    std::ofstream(resource("routes.json"), std::ios::binary) << "old routes";

    EXPECT_EQ(requestInGameResources(), SUCCESS);

    EXPECT_EQ(fileText(resource("logo.png")), "old logo");
    EXPECT_EQ(fileText(resource("routes.json")), "old routes");
    EXPECT_EQ(server.requestsFor("/p2/v1.4/routes/vesk").size(), 1u);
}

TEST_F(InGameResourcesTest, NothingIsRequestedAfterTheUserCancelled) {
    URLConfig::inGameImages()["logo.png"] = "/img/logo.png";
    server.answer("/img/logo.png", Answer::ok(png(1)));
    // Cancelling before the call makes the step return SUCCESS without sending a single request.
    run.cancelByUser();

    EXPECT_EQ(requestInGameResources(), SUCCESS);

    EXPECT_TRUE(server.requests().empty());
}

TEST_F(InGameResourcesTest, AnImageThatHangsNeitherHoldsBackTheOthersNorOutlastsACancel) {
    auto& images = URLConfig::inGameImages();
    images["a.png"] = "/img/a.png";
    images["hangs.png"] = "/img/hangs.png";
    images["z.png"] = "/img/z.png";
    Answer hangs = Answer::ok("never sent");
    hangs.fault = TestSupport::Fault::StallBeforeBody;
    server.answer("/img/hangs.png", hangs);
    server.answer("/img/a.png", Answer::ok(png(6)));
    server.answer("/img/z.png", Answer::ok(png(7)));

    // The step runs on its own thread so this thread can watch the files appear while the hanging
    // transfer blocks.
    auto step = std::async(std::launch::async, [] { return requestInGameResources(); });
    // The images after the hanging one in name order arrive while it hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(std::filesystem::exists(resource("a.png")) &&
             std::filesystem::exists(resource("z.png"))) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fileText(resource("a.png")), png(6));
    EXPECT_EQ(fileText(resource("z.png")), png(7));
    // A zero wait that times out shows the step is still running, held by the hanging image alone.
    EXPECT_EQ(step.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    run.cancelByUser();
    // Only the cancel ends the hanging transfer: the step must then return within 20 seconds,
    // leaving neither the file nor its ".part" file.
    ASSERT_EQ(step.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(step.get(), SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(resource("hangs.png")));
    EXPECT_FALSE(std::filesystem::exists(resource("hangs.png.part")));
}

// Whatever arrives under an image's name is stored only when it is a picture within the
// limits: the window decodes some of them at every start, before any network access.
TEST_F(InGameResourcesTest, ImagesThatAreNoPicturesWithinTheLimitsAreNotStored) {
    // One case per slot: a test-data bitmap whose file name gives its size, a body that is no
    // picture, and an icon wrapping a 30000 by 30000 PNG header.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Launcher_bg.bmp", fileText(std::filesystem::path(LAUNCHER_TEST_DATA_DIR) / "pictures" /
                                     "bmp-rle8-30000x17000.bmp")},
        {"logo.png", std::string("\x7f"
                                 "ELF\2\1\1\0",
                                 8) +
                         std::string(100, '\0')},
        {"favicon.ico", TestPictures::icon(TestPictures::pngHeader(30000, 30000))},
    };
    std::filesystem::create_directories(resources);
    for (const auto& [name, body] : cases) {
        URLConfig::inGameImages()[name] = "/img/" + name;
        server.answer("/img/" + name, image(body, 1000000));
        // Seeding "kept" under each name shows that a refused picture leaves the earlier file in
        // place.
        std::ofstream(resource(name), std::ios::binary) << "kept";
    }
    LauncherTest::CapturedLog log;

    EXPECT_EQ(requestInGameResources(), SUCCESS);

    // Every image is still requested, so the refusal comes after the transfer. The log shows one
    // refusal per case and no ".part" or ".cache" file is left. The background slot is among the
    // cases, so the reload count stays 0.
    EXPECT_EQ(imageRequests().size(), cases.size());
    for (const auto& [name, body] : cases) {
        EXPECT_EQ(fileText(resource(name)), "kept") << name;
        EXPECT_FALSE(std::filesystem::exists(resource(name + ".part"))) << name;
        EXPECT_FALSE(std::filesystem::exists(resource(name + ".cache"))) << name;
    }
    EXPECT_EQ(log.count("picture refused"), cases.size());
    EXPECT_EQ(run.backgroundReloads, 0);
}

// A server that never stops sending, announces a huge picture or trickles one out cannot
// hold the update: the transfer is abandoned by the byte limit or the deadline, and nothing
// of it is kept.
TEST_F(InGameResourcesTest, EndlessOrTricklingImagesAreAbandonedWithNothingStored) {
    // A valid bitmap head is followed by more zeros than kMaxPictureBytes and sent with no length,
    // so only a running byte count can stop it.
    Answer endless =
        Answer::ok(TestPictures::bitmap(2, 2) + std::string(kMaxPictureBytes + 1024 * 1024, '\0'));
    endless.fault = TestSupport::Fault::NoLength;
    Answer announced = Answer::ok(bmp(1));
    // A small body under a 600 MiB announced length checks that the announced size alone gets the
    // transfer refused.
    announced.announcedLength = 600ull * 1024 * 1024;
    Answer trickle = Answer::ok(TestPictures::bitmap(64, 64));
    // The answer is sent 16 bytes every 20 ms, so only the deadline ends it.
    trickle.chunkSize = 16;
    trickle.chunkDelay = std::chrono::milliseconds(20);
    struct Case {
        const char* what;
        Answer answer;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"endless", endless, "download abandoned : more than"},
        {"announced too large", announced, "download refused :"},
        {"trickling", trickle, "Fail to download result code 28 "},
    };
    // The deadline is passed to the step here. The timing check allows 3 seconds beyond it for the
    // transfer to be torn down.
    constexpr std::chrono::milliseconds kDeadline{1500};
    for (const Case& c : cases) {
        // Each case leaves only the background slot and replaces its answer. The fixture's run
        // lives through the loop, so a reload count of 0 in every round means no case ever
        // reloaded.
        URLConfig::inGameImages().clear();
        URLConfig::inGameImages()["Launcher_bg.bmp"] = "/img/bg.bmp";
        server.answer("/img/bg.bmp", c.answer);
        LauncherTest::CapturedLog log;
        const auto start = std::chrono::steady_clock::now();

        EXPECT_EQ(requestInGameResources(kDeadline), SUCCESS);

        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kDeadline + std::chrono::seconds(3)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(resource("Launcher_bg.bmp"))) << c.what;
        EXPECT_FALSE(std::filesystem::exists(resource("Launcher_bg.bmp.part"))) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        EXPECT_EQ(run.backgroundReloads, 0) << c.what;
    }
}

// While documents are signed, the URL configuration's pin is all that vouches for an image:
// an unpinned one is not even fetched, one that differs from its pin is not stored.
TEST_F(InGameResourcesTest, WhileDocumentsAreSignedOnlyPinnedImagesAreStored) {
    // trustKeys returns the number of keys it accepted, so 1 shows the signing key took effect.
    ASSERT_EQ(
        Signatures::trustKeys({Publish::publicKeyLine(TestSupport::devSigningKey().publicKey())}),
        1u);
    // The guard empties the trusted keys when the test ends, even when a later assertion returns
    // early, so no later test runs with documents signed.
    struct Untrust {
        ~Untrust() { Signatures::trustKeys({}); }
    } untrust;
    const std::string background = bmp(7);
    rapidjson::Document document;
    // The background is pinned to the hash of its real body, "other.png" to the hash of a picture
    // the server never sends, and "logo.png" has no pin. So only the background is both fetched
    // and stored; logo is not fetched at all, and other is fetched but refused.
    ASSERT_TRUE(parseJson(R"({"in_game_resource":{"images":{
        "Launcher_bg.bmp":"/img/bg.bmp","logo.png":"/img/logo.png","other.png":"/img/other.png"},
        "image_sha256":{"Launcher_bg.bmp":")" +
                              TestSupport::sha256Hex(background) + R"(",
        "other.png":")" + TestSupport::sha256Hex(png(9)) +
                              R"("}}})",
                          document));
    URLConfig::applyUrlConfig(document);
    server.answer("/img/bg.bmp", image(background, 1000000));
    server.answer("/img/logo.png", Answer::ok(png(1)));
    server.answer("/img/other.png", Answer::ok(png(2)));
    LauncherTest::CapturedLog log;

    EXPECT_EQ(requestInGameResources(), SUCCESS);

    EXPECT_EQ(imageRequests(), (std::vector<std::string>{"/img/bg.bmp", "/img/other.png"}));
    EXPECT_EQ(fileText(resource("Launcher_bg.bmp")), background);
    EXPECT_EQ(run.backgroundReloads, 1);
    EXPECT_FALSE(std::filesystem::exists(resource("logo.png")));
    EXPECT_FALSE(std::filesystem::exists(resource("other.png")));
    EXPECT_TRUE(log.contains("logo.png : not pinned by the signed URL configuration"));
    EXPECT_TRUE(log.contains("does not match its pinned SHA-256"));
}

}  // namespace
}  // namespace Launcher
