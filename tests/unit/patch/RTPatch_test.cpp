/*
 * Tests the patch step: exaPatchCodeName names library result codes, answerPatchCallback answers
 * the library's callbacks and passes progress to the run host, and applyRTP applies a patch built
 * by expapply::buildPatch to an installed copy of the old release. The fixture builds the old and
 * new releases and the patch between them, then copies the old release to the installed folder.
 * Each test applies the patch and checks the folder, the progress, and the events and log lines an
 * Observed collects.
 */
#include "patch/RTPatch.h"

#include <PatchBuild.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "support/SelfCopy.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;
using ZipTest::FakeRunHost;
using ZipTest::Observed;
using ZipTest::readAll;
using ZipTest::ScratchFolder;
using ZipTest::treeOf;
using ZipTest::wide;
using ZipTest::writeAll;

// Codes the library names come back as their name; any other code is printed in brackets as a
// signed number, so 0xFFFFFFFF reads as [-1].
TEST(ExaPatchCodeNameTest, NamesTheLibraryCodesAndNumbersTheRest) {
    const struct {
        std::uint32_t code;
        const char* name;
    } cases[] = {
        {0, "EXAPATCH_SUCCESS"},
        {17, "EXAPATCH_USER_CANCEL"},
        {20, "EXAPATCH_CORRUPT_PATCH_FILE"},
        {36, "EXAPATCH_INSUFFICIENT_DISK_SPACE"},
        {45, "EXAPATCH_REGSCRIPT_ERROR"},
        {46, "[46]"},
        {0xFFFFFFFFu, "[-1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exaPatchCodeName(c.code), c.name) << c.code;
    }
}

// What the library hears back from its callback, and the progress the run sees.
TEST(PatchCallbackTest, AnswersAndProgress) {
    FakeRunHost host;
    // Only id 3 gives progress; ids 16 and 17 are answered with 2 and id 4 with 0, none of them
    // with progress.
    const struct {
        std::uint32_t id;
        std::uint32_t completed;
        std::int32_t answer;
        std::vector<float> progress;
    } cases[] = {
        {3, 16384, 0, {0.5f}}, {3, 32767, 0, {0.99f}}, {3, 32768, 0, {1.0f}}, {3, 0, 0, {0.0f}},
        {16, 0, 2, {}},        {17, 0, 2, {}},         {4, 0, 0, {}},
    };
    for (const auto& c : cases) {
        host.progress.clear();
        // The second word carries the completed amount: 16384 gives 0.5 and 32768 gives 1.0, while
        // 32767 stays below that at 0.99.
        const std::uint32_t data[2] = {8, c.completed};
        EXPECT_EQ(answerPatchCallback(c.id, data), c.answer) << c.id << " " << c.completed;
        EXPECT_EQ(host.progress, c.progress) << c.id << " " << c.completed;
    }

    // With a cancel requested, id 3 is answered with 1 and no progress is passed on.
    host.cancelRequested.store(true);
    const std::uint32_t data[2] = {8, 100};
    EXPECT_EQ(answerPatchCallback(3, data), 1);
    EXPECT_TRUE(host.progress.empty());
}

// An installed folder, the release after it, and the patch between them made by our builder.
class RTPatchTest : public ::testing::Test {
protected:
    // The failure test calls this again for each case, after removing the old, new and installed
    // folders, so every case starts from fresh releases and a freshly built patch.
    void SetUp() override {
        writeAll(scratch.path() / "old/app.bin", ZipTest::randomBytes(300000, 1));
        writeAll(scratch.path() / "old/data/config.txt", "colour=red\n");
        writeAll(scratch.path() / "old/gone.txt", "removed in the new release");
        newRelease = scratch.path() / "new";
        std::string app = ZipTest::randomBytes(300000, 1);
        // The new app.bin is the same seeded bytes with the 5000 bytes at offset 1000 replaced
        // from another seed, so the two releases differ only in that span.
        app.replace(1000, 5000, ZipTest::randomBytes(5000, 2));
        writeAll(newRelease / "app.bin", app);
        writeAll(newRelease / "data/config.txt", "colour=blue\n");
        // gone.txt exists only in the old release and added/readme.txt only in the new one, so the
        // patch must delete and add files as well as change them.
        writeAll(newRelease / "added/readme.txt", "new in this release");
        patch = scratch.path() / "release.rtp";
        expapply::buildPatch(scratch.path() / "old", newRelease, patch, expapply::BuildOptions{});

        installed = scratch.path() / "Game";
        fs::copy(scratch.path() / "old", installed, fs::copy_options::recursive);
        before = treeOf(installed);
    }

    // Lists every name of the tree and, after each file name, its content, so two folders compare
    // equal only with the same names and bytes; folder names end in '/' and get no content.
    std::vector<std::string> contentsOf(const fs::path& folder) {
        std::vector<std::string> contents;
        for (const std::string& name : treeOf(folder)) {
            contents.push_back(name);
            if (name.back() != '/') {
                contents.push_back(readAll(folder / name));
            }
        }
        return contents;
    }

    ScratchFolder scratch;
    fs::path newRelease;
    fs::path patch;
    fs::path installed;
    std::vector<std::string> before;
    FakeRunHost host;
    Observed observed;
};

TEST_F(RTPatchTest, ThePatchTurnsTheInstalledFolderIntoTheNewRelease) {
    // Recorded to check that applyRTP restores the working directory.
    const fs::path startDirectory = fs::current_path();
    ASSERT_EQ(applyRTP(wide(patch), wide(installed)), SUCCESS);

    EXPECT_EQ(contentsOf(installed), contentsOf(newRelease));
    // The process leaves the folder again, so it can be renamed or removed later.
    EXPECT_EQ(fs::current_path(), startDirectory);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_FLOAT_EQ(host.progress.back(), 1.0f);
    // applyRTP logs the patch path and its size in bytes in this form.
    EXPECT_TRUE(observed.logged("applyRTP " + patch.string() +
                                " size : " + std::to_string(fs::file_size(patch))));
    EXPECT_TRUE(observed.events("RTPatch.Error").empty());
}

// Failures the library reports: the result, the event with the library's code name, the log
// line, and an installed folder left as it was.
TEST_F(RTPatchTest, FailuresAreReportedAndLeaveTheFolderAlone) {
    const struct {
        const char* label;
        // Done to the installed folder or the patch file before applying.
        std::function<void(const fs::path& installed, const fs::path& patch)> damage;
        RESULT_CODE result;
        // Whether the reported size is the patch file's real size or 0.
        bool patchExists;
    } cases[] = {
        {"missing patch file", [](const fs::path&, const fs::path& patch) { fs::remove(patch); },
         FAIL_TO_OPEN_RTP_STREAM, false},
        {"foreign file",
         [](const fs::path&, const fs::path& patch) { writeAll(patch, "PK\x03\x04 not a patch"); },
         FAIL_TO_APPLY_RTP, true},
        {"old file modified by the user",
         [](const fs::path& installed, const fs::path&) {
             writeAll(installed / "data/config.txt", "colour=green\n");
         },
         FAIL_TO_APPLY_RTP, true},
        {"truncated patch",
         [](const fs::path&, const fs::path& patch) {
             fs::resize_file(patch, fs::file_size(patch) / 2);
         },
         FAIL_TO_APPLY_RTP, true},
        // Found in the field: a tiny patch whose frame asks for a 2 GB window, and 32 KiB of
        // run-length blocks that would expand to 1 GiB. Both are refused before the library
        // allocates or writes what they ask for, so the full archive follows.
        {"patch declaring a 2 GB window",
         [](const fs::path&, const fs::path& patch) {
             fs::copy_file(fs::path(LAUNCHER_TEST_DATA_DIR) / "patch/huge-window-2GB.patch", patch,
                           fs::copy_options::overwrite_existing);
         },
         FAIL_TO_APPLY_RTP, true},
        {"patch expanding 32 KiB to 1 GiB",
         [](const fs::path&, const fs::path& patch) {
             fs::copy_file(fs::path(LAUNCHER_TEST_DATA_DIR) / "patch/rle-1GiB-in-32KiB.patch",
                           patch, fs::copy_options::overwrite_existing);
         },
         FAIL_TO_APPLY_RTP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing all three folders before SetUp keeps one case's damage from reaching the next.
        fs::remove_all(installed);
        fs::remove_all(scratch.path() / "old");
        fs::remove_all(newRelease);
        SetUp();
        c.damage(installed, patch);
        // The folder is compared with its damaged state, not the old release, since some cases
        // change it themselves.
        const std::vector<std::string> damaged = contentsOf(installed);
        // A fresh Observed for each case, so only this run's events and lines are checked.
        Observed seen;

        EXPECT_EQ(applyRTP(wide(patch), wide(installed)), c.result);

        EXPECT_EQ(contentsOf(installed), damaged);
        const auto fields = seen.onlyEventFields("RTPatch.Error");
        // Four fields in this order: the api, the patch path, the patch size, and the library's
        // code name as the result.
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[0],
                  (std::pair<std::string, std::string>{"s@api", "ExaPatchApplyDoEntireFile"}));
        EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"s@fn", patch.string()}));
        EXPECT_EQ(fields[2].second,
                  c.patchExists ? std::to_string(fs::file_size(patch)) : std::string("0"));
        EXPECT_EQ(fields[3].first, "s@result");
        EXPECT_EQ(fields[3].second.rfind("EXAPATCH_", 0), 0u) << fields[3].second;
        EXPECT_NE(fields[3].second, "EXAPATCH_SUCCESS");
        bool loggedError = false;
        for (const std::string& line : seen.lines()) {
            // The log line starts with the event name and the api in parentheses, and holds the
            // patch path after " : ".
            loggedError |= line.rfind("RTPatch.Error (ExaPatchApplyDoEntireFile) ", 0) == 0 &&
                           line.find(" : " + patch.string()) != std::string::npos;
        }
        EXPECT_TRUE(loggedError);
    }
}

TEST_F(RTPatchTest, ACancelDuringTheApplicationLeavesTheOldRelease) {
    // The library asks at its first report whether to go on.
    host.cancelRequested.store(true);

    // A cancel is reported as USERCANCELED, not as a library failure: no RTPatch.Error event is
    // sent and the old files stay as they were.
    EXPECT_EQ(applyRTP(wide(patch), wide(installed)), USERCANCELED);

    EXPECT_EQ(treeOf(installed), before);
    EXPECT_EQ(readAll(installed / "data/config.txt"), "colour=red\n");
    EXPECT_TRUE(observed.events("RTPatch.Error").empty());
}

// Run in a copy of this program in a folder without the library beside it.
TEST(RTPatchWithoutLibraryTest, NothingIsAppliedAndNothingLogged) {
    // Outside the copy, the test runs itself again in a scratch folder as copy.exe and passes only
    // if that run exits with 0; the checks below run only in the copy.
    if (!LauncherTest::inCopiedRun()) {
        ScratchFolder folder;
        const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "copy.exe");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    Observed observed;
    // Without the library, applyRTP returns CANT_USE_PATCHLIB and writes no log line.
    EXPECT_FALSE(canLoadPatchLibrary());
    EXPECT_EQ(applyRTP(L"release.rtp", L"Game"), CANT_USE_PATCHLIB);
    EXPECT_TRUE(observed.lines().empty());
}

}  // namespace
}  // namespace Launcher
