#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"

// The built launcher meeting a background picture that declares 30000 x 17000 pixels in 64
// bytes: from the CDN, pinned by the signed URL configuration (so only its size can stop it),
// and as the copy an earlier run left in the resource folder, which the window loads before
// any network access.
namespace {

namespace fs = std::filesystem;
using ProcessTest::awaitRecord;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::recordingAppLoader;
using ReleaseTest::install;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;
using TestSupport::TestHttpServer;

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

TEST(HostilePictureTest, AHugeDeclaredBackgroundIsRefusedAndTheAppLoaderStillStarts) {
    const std::string finding =
        readText(fs::path(LAUNCHER_TEST_DATA_DIR) / "pictures" / "bmp-rle8-30000x17000.bmp");
    ASSERT_EQ(finding.size(), 64u);
    TestHttpServer server;
    Releases releases;
    writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    writeGameRelease(releases / "game-1", "1");
    releases.publishCurrentLauncher();
    releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
    releases.publish("app_game", "1", releases / "game-1");
    releases.publishImages();
    // The finding in place of the published background, pinned as the publisher pins it.
    const fs::path background = releases.cdn() / "resources/prod/vesk/VQX/Launcher_bg.bmp";
    const fs::path portalDocument = releases / "portal/v1.4/plx/launcher";
    std::string urlConfig = readText(portalDocument);
    const std::string publishedPin = TestSupport::sha256Hex(readText(background));
    const std::size_t pinAt = urlConfig.find(publishedPin);
    ASSERT_NE(pinAt, std::string::npos) << "the publisher did not pin the background";
    urlConfig.replace(pinAt, publishedPin.size(), TestSupport::sha256Hex(finding));
    writeFile(portalDocument, urlConfig);
    writeFile(background, finding);
    releases.serveWith(server);

    LauncherFolder folder(server);
    install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");
    const fs::path cached = folder / "data/VQX/windows/Launcher_bg.bmp";
    writeFile(cached, finding);

    auto environment = recordingAppLoader(folder);
    environment["SDL_VIDEODRIVER"] = "offscreen";
    environment["LAUNCHER_NO_MESSAGE_BOX"] = "1";
    auto launcher = folder.start({}, environment);
    ASSERT_EQ(launcher->wait(), 2) << folder.log();

    const std::string log = folder.log();
    // Refused when the window came up (the saved configuration of the earlier run pins
    // nothing, so it is not even measured; the window's own test measures it), and by its
    // size when the server sent it pinned.
    EXPECT_EQ(occurrences(log, "picture refused : " + cached.string() + " : "), 1u) << log;
    EXPECT_EQ(occurrences(log, "picture refused : " + cached.string() +
                                   ".part : declares 30000 x 17000 pixels"),
              1u)
        << log;
    EXPECT_NE(log.find("setPatchResult SUCCESS"), std::string::npos) << log;
    EXPECT_EQ(readText(cached), finding) << "the refused download replaced the cached copy";
    EXPECT_FALSE(fs::exists(cached.string() + ".part"));
    EXPECT_FALSE(awaitRecord(folder / "app_loader_record.txt").arguments.empty());
}

}  // namespace
