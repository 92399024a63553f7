// Which file an update takes (none, the difference file, the full archive), what a full
// update leaves of the old folder, and the launcher's update of itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_game;
using Launcher::app_loader;
using Launcher::launcher;
using Launcher::RESULT_CODE;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::treeOf;

// The loader's full update replaces its whole folder, so nothing of kOldLoaderTree appears in
// kNewLoaderTree, unlike the game's kept entries.
const std::vector<std::string> kOldLoaderTree = {"bin/", "bin/loader.bin", "old.txt"};
const std::vector<std::string> kNewLoaderTree = {"ZOzar.exe", "data/", "data/readme.txt"};

// The version goes into the file contents, so a check can tell which release ended up installed.
std::string loaderArchive(const std::string& version) {
    return zipBytes({fileEntry("ZOzar.exe", "loader " + version),
                     fileEntry("data/readme.txt", "readme " + version)});
}

// With an empty version the record file is removed rather than written empty. The in-memory
// record, path included, is reset too, so each case starts from the same disk and process state.
void installOldLoader(const std::string& version) {
    const fs::path folder = Scene::folderOfTarget(app_loader);
    fs::remove_all(folder);
    ZipTest::writeAll(folder / "old.txt", "old");
    ZipTest::writeAll(folder / "bin" / "loader.bin", "old loader");
    if (version.empty()) {
        fs::remove(folderOf(Launcher::versionFilePath(app_loader)));
    } else {
        writeRecord(app_loader, version);
    }
    Launcher::CVersionInfo& record = Launcher::versionRecord(app_loader);
    record.version = version;
    record.path.clear();
}

// By default: 1.0.0 installed, 1.0.1 published with no difference file, nothing requested and
// nothing installed.
struct ChoiceCase {
    const char* label = "";
    std::string installed = "1.0.0";  // "" for no version record
    std::string release = "1.0.1";
    // Installed versions the release has a difference file from.
    std::vector<std::string> differenceFrom = {};
    // False lists the difference file in the manifest but leaves it off the CDN, so a request for
    // it fails.
    bool differencePublished = true;
    // What the run's check of the installed folder reports ("" for nothing wrong).
    std::string damage = "";
    bool writeDenied = false;
    // What scene.update must return for the case.
    RESULT_CODE result = Launcher::SUCCESS;
    // File names below the release's folder, in request order; manifests are left out, as
    // payloadRequests leaves them out.
    std::vector<std::string> requestedFiles = {};
    // True when the case must leave the new release, its record and a markUpdated call; false when
    // the old folder and record must stay untouched.
    bool installsRelease = false;
    // A line the case must log, showing which branch the procedure took.
    std::string logLine = "";
};

// One copy runs every case in one process with one Scene, so each case resets the download folder,
// the CDN tree and the run's fields itself.
TEST(UpdateProcedureTest, TakesNothingTheDifferenceFileOrTheFullArchive) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    using Launcher::NEED_RERUN;
    // A few of these, traced: "difference file cannot be downloaded" requests diff0.rtp (publish
    // names the first difference file diff0), fails, then takes full.zip. "no version record"
    // publishes a difference keyed by "" yet still takes the full archive. "damaged install" logs
    // the damage text in place of a version. "folder refuses writing" requests nothing and returns
    // NEED_RERUN.
    const ChoiceCase cases[] = {
        {.label = "current",
         .release = "1.0.0",
         .differenceFrom = {"0.9.0"},
         .logLine = "Update(app_loader) Not need update : current version(1.0.0)"},
        {.label = "no difference file from the installed version",
         .differenceFrom = {"0.9.0"},
         .requestedFiles = {"full.zip"},
         .installsRelease = true,
         .logLine = "Update(app_loader) try to full update"},
        {.label = "no version record",
         .installed = "",
         .differenceFrom = {""},
         .requestedFiles = {"full.zip"},
         .installsRelease = true,
         .logLine = "Update(app_loader) try to update to 1.0.1 from empty version"},
        {.label = "downgrade",
         .installed = "1.0.1",
         .release = "1.0.0",
         .requestedFiles = {"full.zip"},
         .installsRelease = true,
         .logLine = "Update(app_loader) try to update to 1.0.0 from 1.0.1"},
        {.label = "damaged install of the current version",
         .installed = "1.0.1",
         .differenceFrom = {"1.0.1"},
         .damage = "not exists app loader",
         .requestedFiles = {"full.zip"},
         .installsRelease = true,
         .logLine = "Update(app_loader) try to update to 1.0.1 from not exists app loader"},
        {.label = "difference file cannot be downloaded",
         .differenceFrom = {"1.0.0"},
         .differencePublished = false,
         .requestedFiles = {"diff0.rtp", "full.zip"},
         .installsRelease = true,
         .logLine = "Update(app_loader) try to full update"},
        {.label = "folder refuses writing",
         .writeDenied = true,
         .result = NEED_RERUN,
         .logLine = "Update(app_loader) try to update to 1.0.1 from 1.0.0"},
    };
    Scene scene;
    const fs::path loaderFolder = Scene::folderOfTarget(app_loader);
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.label);
        Observed observed;
        // Cleared first, so the leftover checks at the end reflect this case alone.
        fs::remove_all(Scene::downloadFolder());
        installOldLoader(c.installed);
        Release release{c.release, {loaderArchive(c.release)}, {}};
        for (const std::string& key : c.differenceFrom) {
            // These bytes are no real patch. Each case either never requests the difference file
            // or leaves it unpublished, so they are never applied.
            Payload difference{"not a patch", "", true, c.differencePublished, "rtp"};
            release.from.emplace(key, difference);
        }
        // The CDN tree is emptied so that no manifest or file from an earlier case is still
        // served.
        fs::remove_all(Scene::cdnRoot());
        scene.publish(app_loader, release);
        scene.run.damage = c.damage;
        scene.run.writeDenied = c.writeDenied;
        // The run outlives the cases, so the targets it was told were updated are cleared each
        // time.
        scene.run.updated.clear();

        EXPECT_EQ(scene.update(app_loader), c.result);

        std::vector<std::string> expectedRequests;
        for (const std::string& file : c.requestedFiles) {
            // The server serves cdnRoot under "/cdn", so that prefix comes before the path publish
            // wrote the file to.
            expectedRequests.push_back("/cdn" + Scene::payloadPath(app_loader, c.release, file));
        }
        EXPECT_EQ(scene.payloadRequests(), expectedRequests);
        EXPECT_TRUE(observed.logged(c.logLine));
        if (c.installsRelease) {
            EXPECT_EQ(treeOf(loaderFolder), kNewLoaderTree);
            EXPECT_EQ(ZipTest::readAll(loaderFolder / "ZOzar.exe"), "loader " + c.release);
            // A full install writes a record with the new version and the folder name "Loader".
            EXPECT_EQ(recordOnDisk(app_loader), std::make_pair(c.release, std::string("Loader")));
            EXPECT_EQ(scene.run.updated, std::vector<Launcher::UPDATE>{app_loader});
        } else {
            EXPECT_EQ(treeOf(loaderFolder), kOldLoaderTree);
            EXPECT_EQ(recordOnDisk(app_loader).first, c.installed);
            EXPECT_TRUE(scene.run.updated.empty());
        }
        // Downloaded files must be gone both after an install and after a failed download.
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "full.zip"));
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "diff0.rtp"));
        EXPECT_FALSE(Launcher::isUpdateUnfinished(app_loader));
    }
}

// One starting state of the game folder for a full update from 1.0.0.
struct GameCase {
    const char* label;
    // Entries (relative path, content) in the game folder and in the backup folder before.
    std::vector<std::pair<std::string, std::string>> inGame;
    std::vector<std::pair<std::string, std::string>> inBackup;
};

TEST(UpdateProcedureTest, FullGameUpdateKeepsTheUsersEntries) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"KQ.Storage/save.dat", "save"}, {"windows/bg.bmp", "bg"}, {".rum/uuid", "id"}};
    // The stale "{}" record is among the old entries; the new record must replace it.
    const std::vector<std::pair<std::string, std::string>> old = {
        {"old.txt", "old"}, {"Old/x.bin", "x"}, {"app_game_version.json", "{}"}};
    std::vector<std::pair<std::string, std::string>> oldAndKept = old;
    oldAndKept.insert(oldAndKept.end(), kept.begin(), kept.end());
    // In both states the kept entries must end up in the new folder, whether they start in the
    // game folder or in the backup folder.
    const GameCase cases[] = {
        {"kept entries in the folder", oldAndKept, {}},
        // A run that ended while they were moved aside: the folder was cleared already.
        {"kept entries left aside by an unfinished cleaning", {}, kept},
    };
    Scene scene;
    const fs::path game = Scene::folderOfTarget(app_game);
    const fs::path backup = folderOf(Launcher::backupDirectory());
    Release release{"2.0.0", {zipBytes({fileEntry("game.swf", "game 2")})}, {}};
    scene.publish(app_game, release);
    for (const GameCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(game);
        fs::remove_all(backup);
        for (const auto& [name, content] : c.inGame) {
            ZipTest::writeAll(game / name, content);
        }
        for (const auto& [name, content] : c.inBackup) {
            ZipTest::writeAll(backup / name, content);
        }
        // The release has no difference files, so a 1.0.0 install takes the full archive.
        Launcher::versionRecord(app_game).version = "1.0.0";

        EXPECT_EQ(scene.update(app_game), Launcher::SUCCESS);

        // Only the archive's file, the new record and the kept entries remain; old.txt and Old/
        // are gone.
        EXPECT_EQ(treeOf(game),
                  (std::vector<std::string>{".rum/", ".rum/uuid", "KQ.Storage/",
                                            "KQ.Storage/save.dat", "app_game_version.json",
                                            "game.swf", "windows/", "windows/bg.bmp"}));
        for (const auto& [name, content] : kept) {
            EXPECT_EQ(ZipTest::readAll(game / name), content) << name;
        }
        EXPECT_EQ(recordOnDisk(app_game),
                  std::make_pair(std::string("2.0.0"), std::string("Game")));
        // The backup folder ends up empty or absent, so a later run has nothing in it to restore.
        EXPECT_TRUE(!fs::exists(backup) || fs::is_empty(backup));
    }
}

// The copy runs as launcher.exe in the launcher folder, so the update replaces the very file that
// is running.
TEST(UpdateProcedureTest, LauncherReplacesItsOwnFilesAndAsksToBeStartedAgain) {
    Installation installation;
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // The running executable itself was replaced. (EXPECT_TRUE: a failure would print the
        // test program's bytes.)
        EXPECT_TRUE(ZipTest::readAll(installation.launcherFolder() / "launcher.exe") ==
                    "new launcher");
        return;
    }
    Scene scene;
    const fs::path folder = Scene::launcherFolder();
    ZipTest::writeAll(folder / "keep.txt", "mine");
    ZipTest::writeAll(folder / "Loader" / "ZOzar.exe", "loader");
    // The launcher has no record file; its version comes from the in-memory record, the one built
    // into the executable.
    const std::string compiledVersion = Launcher::versionRecord(launcher).version;
    ASSERT_FALSE(compiledVersion.empty());
    const std::string archive = zipBytes(
        {fileEntry("launcher.exe", "new launcher"), fileEntry("resources/launcher.txt", "r")});

    {
        SCOPED_TRACE("current");
        // Publishing the built-in version must lead to no download and no markUpdated call.
        scene.publish(launcher, {compiledVersion, {archive}, {}});
        EXPECT_EQ(scene.update(launcher), Launcher::SUCCESS);
        EXPECT_TRUE(scene.payloadRequests().empty());
        EXPECT_TRUE(scene.run.updated.empty());
    }
    {
        SCOPED_TRACE("new release");
        // Any version other than the built-in one starts the update, which ends with NEED_RERUN so
        // the new executable is started.
        scene.publish(launcher, {"0.0.0.300", {archive}, {}});
        EXPECT_EQ(scene.update(launcher), Launcher::NEED_RERUN);
        EXPECT_EQ(scene.payloadRequests(),
                  std::vector<std::string>{"/cdn" +
                                           Scene::payloadPath(launcher, "0.0.0.300", "full.zip")});
        EXPECT_EQ(scene.run.updated, std::vector<Launcher::UPDATE>{launcher});
        EXPECT_EQ(ZipTest::readAll(folder / "resources" / "launcher.txt"), "r");
        // Nothing of the launcher folder is removed: it holds the other targets too.
        EXPECT_EQ(ZipTest::readAll(folder / "keep.txt"), "mine");
        EXPECT_EQ(ZipTest::readAll(folder / "Loader" / "ZOzar.exe"), "loader");
        // The launcher's version is the one compiled into the new executable.
        EXPECT_FALSE(fs::exists(folder / "launcher_version.json"));
        // The in-memory version stays the built-in one until the new executable runs.
        EXPECT_EQ(Launcher::versionRecord(launcher).version, compiledVersion);
        EXPECT_FALSE(Launcher::isUpdateUnfinished(launcher));
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
