#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "support/BlackHole_unix.h"

// The built launcher where nothing answers: ten portal and ten cdn base URLs whose hosts drop
// every packet. The player learns of the network failure within about a minute, whatever the
// length of the lists, and the installation stays as it was.
namespace {

using namespace std::chrono_literals;
using LauncherTest::BlackHole;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::recordingAppLoader;
using ReleaseTest::install;
using ReleaseTest::Releases;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;

// A JSON array of the texts.
std::string jsonList(const std::vector<std::string>& texts) {
    std::string list;
    for (const std::string& text : texts) {
        list += (list.empty() ? "\"" : ",\"") + text + "\"";
    }
    return "[" + list + "]";
}

// The compiled-in URL configuration (with its manifest and image paths) naming the given
// base URLs, saved in the launcher folder as a refreshed copy would be.
void saveUrlConfig(const LauncherFolder& folder, const std::vector<std::string>& portal,
                   const std::vector<std::string>& cdn) {
    std::string urlConfig = Releases::compiledUrlConfigFor("http://unused.invalid");
    const std::size_t start = urlConfig.find("\"urls\"");
    const std::size_t end = urlConfig.find('}', start);
    ASSERT_NE(end, std::string::npos);
    urlConfig.replace(
        start, end + 1 - start,
        "\"urls\": {\"tavro\": " + jsonList(portal) + ", \"cdn\": " + jsonList(cdn) + "}");
    ReleaseTest::writeFile(folder / "storage/.config/url_config.json", ScrambleText(urlConfig));
    ReleaseTest::writeFile(
        folder / (std::string("storage/.config/") + TestSupport::kSavedUrlConfigSignature),
        TestSupport::savedUrlConfigSignature(urlConfig));
}

TEST(SilentNetworkTest, TenSilentBaseUrlsOfEachKindEndTheRunWithinAMinute) {
    std::vector<std::unique_ptr<BlackHole>> holes;
    std::vector<std::string> portal;
    std::vector<std::string> cdn;
    for (int i = 0; i < 20; ++i) {
        holes.push_back(std::make_unique<BlackHole>());
        (i < 10 ? portal : cdn).push_back(holes.back()->baseUrl() + (i < 10 ? "" : "/cdn"));
    }
    Releases releases;
    writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    writeGameRelease(releases / "game-1", "1");
    LauncherFolder folder(portal, cdn);
    saveUrlConfig(folder, portal, cdn);
    install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");

    auto environment = recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";
    const auto started = std::chrono::steady_clock::now();
    auto launcher = folder.start({}, environment);
    EXPECT_EQ(launcher->wait(300s), 2) << folder.log();
    const auto took = std::chrono::steady_clock::now() - started;

    const std::string log = folder.log();
    // The limits add up to about a minute; twice that leaves room for a loaded machine and the
    // sanitizers, and still fails the ten-minute walk the limits replaced.
    EXPECT_LT(took, 120s) << log;
    EXPECT_NE(launcher->standardError().find("Fatal error FAIL_TO_DOWNLOAD_CONFIG"),
              std::string::npos)
        << launcher->standardError();
    // The exit event carries the failure.
    const std::size_t exitEvent = log.find("\"launcher.exit\"");
    ASSERT_NE(exitEvent, std::string::npos) << log;
    EXPECT_EQ(log.find("\"s@result\": \"FAIL_TO_DOWNLOAD_CONFIG\"", exitEvent) -
                  log.find("\"s@result\": ", exitEvent),
              0u)
        << log;
    EXPECT_NE(log.find("no answer for "), std::string::npos) << log;
    EXPECT_NE(log.find("skip url : " + portal.front()), std::string::npos) << log;
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 1");
    EXPECT_EQ(readText(folder / "Loader/loader.dat"), "loader 1.0.0");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(folder / "app_loader_record.txt"));
}

}  // namespace
