// Runs that end early and the runs after them: a cancelled download is resumed, a part file
// the server refuses to continue is started again, and a run killed while the new files were
// being extracted leaves the old release in place and is completed by the next one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "UpdateProcedureTestSupport.h"

namespace UpdateProcedureTest {
namespace {

using namespace std::chrono_literals;
using Launcher::app_loader;
using Launcher::launcher;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::treeOf;

const std::vector<std::string> kNewLoaderTree = {"ZOzar.exe", "data/", "data/big.bin"};

// Big enough that a slow transfer can be cancelled half-way and that writing the last entry
// reports progress several times.
std::string loaderArchive() {
    return zipBytes({fileEntry("ZOzar.exe", "loader 1.0.1"),
                     fileEntry("data/big.bin", ZipTest::randomBytes(512 * 1024))});
}

void installOldLoader() {
    const fs::path folder = Scene::folderOfTarget(app_loader);
    fs::remove_all(folder);
    ZipTest::writeAll(folder / "old.txt", "old");
    writeRecord(app_loader, "1.0.0");
    Launcher::versionRecord(app_loader).version = "1.0.0";
}

std::uintmax_t sizeOrZero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

TEST(UpdateProcedureResumeTest, CancelledDownloadContinuesInTheNextRun) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto cancelled = installation.run("cancel");
        ASSERT_EQ(cancelled.exitCode, 0) << cancelled.output;
        const auto resumed = installation.run("resume");
        EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
        return;
    }
    const fs::path part = Scene::downloadFolder() / "full.zip.part";
    const std::string path = "/cdn" + Scene::payloadPath(app_loader, "1.0.1", "full.zip");
    if (phase() == "cancel") {
        installOldLoader();
        Scene scene;
        const std::string archive = loaderArchive();
        scene.publish(app_loader, {"1.0.1", {archive}, {}});
        TestSupport::Answer slow = TestSupport::Answer::ok(archive);
        slow.chunkSize = 8 * 1024;
        slow.chunkDelay = 10ms;
        scene.cdn.answer(path, slow);
        // The user cancels once part of the archive has arrived.
        std::thread user([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (sizeOrZero(part) < 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(2ms);
            }
            scene.run.cancelByUser();
        });
        const Launcher::RESULT_CODE result = scene.update(app_loader);
        user.join();

        EXPECT_EQ(result, Launcher::USERCANCELED);
        EXPECT_GT(sizeOrZero(part), 0u);
        EXPECT_LT(sizeOrZero(part), archive.size());
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "full.zip"));
        EXPECT_EQ(treeOf(Scene::folderOfTarget(app_loader)), std::vector<std::string>{"old.txt"});
        EXPECT_EQ(recordOnDisk(app_loader).first, "1.0.0");
        EXPECT_TRUE(scene.run.updated.empty());
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_loader));
        return;
    }
    // The next run: the installed version comes from the record on disk.
    Scene scene;
    const std::uintmax_t kept = sizeOrZero(part);
    ASSERT_GT(kept, 0u);
    scene.publish(app_loader, {"1.0.1", {loaderArchive()}, {}});

    EXPECT_EQ(scene.update(app_loader), Launcher::SUCCESS);

    EXPECT_EQ(scene.payloadRequests(),
              std::vector<std::string>{path + " bytes=" + std::to_string(kept) + "-"});
    EXPECT_EQ(treeOf(Scene::folderOfTarget(app_loader)), kNewLoaderTree);
    EXPECT_EQ(recordOnDisk(app_loader),
              std::make_pair(std::string("1.0.1"), std::string("Loader")));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "full.zip"));
}

struct PartCase {
    const char* label;
    bool difference;  // the difference file (a partial archive) rather than the full archive
    bool announceSize;
    std::string extra;  // appended to the whole file in the part file
    bool refused;       // the server answers the resume with 416
    bool discarded;     // dropped before any request: longer than the item's declared size
};

TEST(UpdateProcedureResumeTest, PartFileHoldingTheWholeFileIsNotResumedForever) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    // A difference file gets no second attempt, so it shows what the refusal alone does.
    const PartCase cases[] = {
        {"size known: taken as downloaded", false, true, "", false, false},
        {"size unknown: started again", true, false, "", true, false},
        {"longer than the file: dropped", true, true, "junk", false, true},
        {"full archive longer than the file: dropped", false, true, "junk", false, true},
    };
    Scene scene;
    const std::string full = loaderArchive();
    const std::string difference = zipBytes({fileEntry("ZOzar.exe", "loader 1.0.1")});
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.label);
        installOldLoader();
        Release release{"1.0.1", {full}, {}};
        Payload& item = c.difference ? release.from["1.0.0"] : release.full;
        item.bytes = c.difference ? difference : full;
        item.announceSize = c.announceSize;
        scene.publish(app_loader, release);
        const std::string file = c.difference ? "diff0.zip" : "full.zip";
        const fs::path part = Scene::downloadFolder() / (file + ".part");
        const std::string partBytes = item.bytes + c.extra;
        ZipTest::writeAll(part, partBytes);

        EXPECT_EQ(scene.update(app_loader), Launcher::SUCCESS);

        const std::string path = "/cdn" + Scene::payloadPath(app_loader, "1.0.1", file);
        std::vector<std::string> expected;
        if (c.refused) {
            expected = {path + " bytes=" + std::to_string(partBytes.size()) + "-", path};
        }
        if (c.discarded) {
            expected = {path};
        }
        EXPECT_EQ(scene.payloadRequests(), expected);
        // A difference file changes the folder without emptying it first.
        EXPECT_EQ(
            treeOf(Scene::folderOfTarget(app_loader)),
            (c.difference ? std::vector<std::string>{"ZOzar.exe", "old.txt"} : kNewLoaderTree));
        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / file));
    }
}

struct KillCase {
    Launcher::UPDATE target;
    std::string release;
    // The first entry of the archive; the run is killed as soon as it is staged.
    std::string first;
    Launcher::RESULT_CODE result;
    // Where the archive is staged, below the launcher folder.
    std::string staging;
};

// How the copy ends when it is "killed": at once, without unwinding, flushing or any of the
// launcher's own clean-up, like a killed process.
constexpr int kKilledExitCode = 86;

const KillCase kKillCases[] = {
    {launcher, "0.0.0.300", "launcher.exe", Launcher::NEED_RERUN, "launcher.staging"},
    {app_loader, "1.0.1", "ZOzar.exe", Launcher::SUCCESS, "Loader.staging"},
};

std::string archiveWithFirst(const std::string& first) {
    return zipBytes({fileEntry(first, "new " + first),
                     fileEntry("data/big.bin", ZipTest::randomBytes(512 * 1024))});
}

TEST(UpdateProcedureResumeTest, RunKilledWhileExtractingLeavesTheOldReleaseForTheNextRun) {
    if (!LauncherTest::inCopiedRun()) {
        for (const KillCase& c : kKillCases) {
            const std::string name = Launcher::updateName(c.target);
            SCOPED_TRACE(name);
            Installation installation;
            const auto killed = installation.run("kill " + name);
            ASSERT_EQ(killed.exitCode, kKilledExitCode) << killed.output;
            // The killed run did not touch the installed launcher.
            EXPECT_FALSE(ZipTest::readAll(installation.launcherFolder() / "launcher.exe") ==
                         "new launcher.exe");
            const auto next = installation.run("next " + name);
            EXPECT_EQ(next.exitCode, 0) << next.output;
        }
        return;
    }
    const std::string currentPhase = phase();
    const std::string targetName = currentPhase.substr(currentPhase.find(' ') + 1);
    const KillCase* found = nullptr;
    for (const KillCase& c : kKillCases) {
        found = targetName == Launcher::updateName(c.target) ? &c : found;
    }
    ASSERT_NE(found, nullptr) << currentPhase;
    const KillCase& c = *found;
    const fs::path folder = Scene::folderOfTarget(c.target);
    const fs::path staged = Scene::launcherFolder() / c.staging / c.first;
    if (currentPhase.rfind("kill", 0) == 0) {
        if (c.target == app_loader) {
            installOldLoader();
        }
        Scene scene;
        scene.publish(c.target, {c.release, {archiveWithFirst(c.first)}, {}});
        const std::uintmax_t newSize = ("new " + c.first).size();
        scene.run.onProgress = [&] {
            if (sizeOrZero(staged) == newSize) {
                std::_Exit(kKilledExitCode);
            }
        };
        scene.update(c.target);
        ADD_FAILURE() << "not killed";
        return;
    }
    // The next run finds the old release whole and a half-filled staging folder.
    Observed observed;
    Scene scene;
    ASSERT_TRUE(fs::exists(staged));
    if (c.target == app_loader) {
        EXPECT_EQ(treeOf(folder), std::vector<std::string>{"old.txt"});
        EXPECT_EQ(recordOnDisk(app_loader).first, "1.0.0");
    }
    EXPECT_FALSE(Launcher::isUpdateUnfinished(c.target));
    scene.publish(c.target, {c.release, {archiveWithFirst(c.first)}, {}});

    EXPECT_EQ(scene.update(c.target), c.result);

    EXPECT_TRUE(observed.logged(
        "swap " +
        folderOf(Launcher::withoutTrailingSeparators(Launcher::targetDirectory(c.target)))
            .string() +
        " : remove leftover " + (Scene::launcherFolder() / c.staging).string()));
    // (EXPECT_TRUE: a failure would print the test program's bytes.)
    EXPECT_TRUE(ZipTest::readAll(folder / c.first) == "new " + c.first);
    EXPECT_EQ(sizeOrZero(folder / "data" / "big.bin"), 512u * 1024u);
    EXPECT_FALSE(Launcher::isUpdateUnfinished(c.target));
    EXPECT_FALSE(fs::exists(Scene::launcherFolder() / c.staging));
    if (c.target == app_loader) {
        EXPECT_EQ(treeOf(folder), (std::vector<std::string>{"ZOzar.exe", "data/", "data/big.bin"}));
        EXPECT_EQ(recordOnDisk(app_loader),
                  std::make_pair(std::string("1.0.1"), std::string("Loader")));
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
