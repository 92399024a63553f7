// Downloads into a download folder on a small volume (a tmpfs mounted over it in a mount
// namespace of the test's own; needs root, skipped elsewhere): an answer that never ends, a
// disk that fills while the payload arrives, and the part files such runs leave behind. The
// steps follow one another like the runs of one player.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_loader;
using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::RecordedRequest;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::treeOf;
using ZipTest::writeAll;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

struct Step {
    const char* label;
    // Changes the download folder or the server's answer before the run.
    std::function<void()> before;
    Launcher::RESULT_CODE result;
    // A line the run logs.
    std::string logLine;
    // What the download folder holds afterwards (the filler of a full disk included).
    std::vector<std::string> downloadFolder;
};

TEST(UpdateProcedureDownloadSpaceTest, RunawayAnswersAndFullDisksLeaveNothingThatBlocksTheNextRun) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    }
    Scene scene;
    const fs::path downloads = Scene::downloadFolder();
    fs::create_directories(downloads);
    if (::mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=8388608") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    const std::string archive =
        zipBytes({fileEntry("ZOzar.exe", "loader 1.0.1"),
                  fileEntry("data.bin", ZipTest::randomBytes(2 * kMiB, 11))});
    const std::string payload = "/cdn" + Scene::payloadPath(app_loader, "1.0.1", "full.zip");
    const std::string payloadUrl = scene.cdn.baseUrl() + payload;
    const fs::path loader = Scene::folderOfTarget(app_loader);
    writeAll(loader / "old.txt", "old");
    writeRecord(app_loader, "1.0.0");
    scene.publish(app_loader, {"1.0.1", {archive, sha256Hex(archive)}, {}});

    // Another program fills the disk as the payload starts to arrive: half a megabyte stays.
    auto fillDiskOnRequest = [&] {
        scene.cdn.handle(payload, [&](const RecordedRequest&) {
            if (!fs::exists(downloads / "filler")) {
                writeAll(downloads / "filler", std::string(freeBytes(downloads) - kMiB / 2, 'f'));
            }
            return Answer::ok(archive);
        });
    };
    const Step steps[] = {
        {"an answer without length or end is cut at the item's size",
         [&] {
             Answer endless = Answer::ok(archive + std::string(32 * kMiB, 'j'));
             endless.fault = Fault::NoLength;
             endless.chunkSize = 256 * 1024;
             scene.cdn.answer(payload, endless);
         },
         Launcher::MISMATCH_FILE_SIZE,
         "more than " + std::to_string(archive.size()) + " bytes from " + payloadUrl +
             " : transfer stopped, file emptied",
         {}},
        {"a part file larger than the item, left by an older launcher, is dropped",
         [&] {
             scene.cdn.forget(payload);
             writeAll(downloads / "full.zip.part", std::string(5 * kMiB, 'j'));
         },
         Launcher::SUCCESS,
         "discard " + (downloads / "full.zip.part").string() +
             " : larger than the size of its update item",
         {}},
        {"the disk fills during the transfer",
         [&] {
             fs::remove_all(loader);
             writeAll(loader / "old.txt", "old");
             writeRecord(app_loader, "1.0.0");
             fillDiskOnRequest();
         },
         Launcher::FAIL_TO_DOWNLOAD,
         "Fail to download result code 23 statuscode 200 - " + payloadUrl,
         {"filler", "full.zip.part"}},
        {"the disk still full at the next start: the part file gives its room back",
         [] {},
         Launcher::NOT_ENOUGH_DISK_FREE_SPACE,
         "discard " + (downloads / "full.zip.part").string() + " : too little room to finish it",
         {"filler"}},
        {"room again",
         [&] {
             fs::remove(downloads / "filler");
             scene.cdn.forget(payload);
         },
         Launcher::SUCCESS,
         "try to download url : " + payloadUrl,
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.before();
        Launcher::versionRecord(app_loader).version = recordOnDisk(app_loader).first;
        Observed observed;

        EXPECT_EQ(scene.update(app_loader), step.result);

        EXPECT_TRUE(observed.logged(step.logLine)) << step.logLine;
        EXPECT_EQ(treeOf(downloads), step.downloadFolder);
        const bool installed = step.result == Launcher::SUCCESS;
        EXPECT_EQ(treeOf(loader), installed ? (std::vector<std::string>{"ZOzar.exe", "data.bin"})
                                            : std::vector<std::string>{"old.txt"});
        EXPECT_EQ(recordOnDisk(app_loader).first, installed ? "1.0.1" : "1.0.0");
    }
    ::umount2(downloads.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace UpdateProcedureTest
