/*
 * Tests the launcher's file helpers against real files in a scratch folder: numbered free names,
 * releasing or renaming aside, moving into place, free-space checks, copy, move, remove, clearing
 * folders and whole-file writes. Failures are observed in three ways: the returned code,
 * ReportedErrors entries tagged with the failing call ("rename", "copyFile"), and RaisedEvents,
 * which records what the file-event observer receives. A drive root and an empty path are refused
 * throughout.
 */
#include "fs/FileOperations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "support/ScratchFolder.h"

namespace {

namespace fsys = std::filesystem;
using FsTest::readAll;
using FsTest::ReportedErrors;
using FsTest::wide;
using LauncherTest::ScratchFolder;

// What the file-event observer received while an instance lives.
class RaisedEvents {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Installs the observer for this instance's lifetime. Keys are copied into std::string so the
    // recorded fields can be compared after the call.
    RaisedEvents() {
        Launcher::setFileEventObserver(
            [this](const char* name,
                   const std::vector<std::pair<const char*, std::string>>& fields) {
                Fields copy;
                for (const auto& [key, value] : fields) {
                    copy.emplace_back(key, value);
                }
                events.emplace_back(name, copy);
            });
    }
    // The lambda captures `this`, so the observer is cleared before the vector it writes to is
    // destroyed.
    ~RaisedEvents() { Launcher::setFileEventObserver({}); }
    std::vector<std::pair<std::string, Fields>> events;
};

// Names are the base plus the suffix plus a two-digit number from 00 to 99. An empty suffix falls
// back to ".tmp".
TEST(UniquePath, TakesTheFirstFreeNumberedName) {
    ScratchFolder scratch("unique");
    const std::wstring base = wide(scratch / "launcher.exe");
    EXPECT_EQ(Launcher::uniquePath(base, L".delete"), base + L".delete00");
    EXPECT_EQ(Launcher::uniquePath(base, L""), base + L".tmp00");
    EXPECT_EQ(Launcher::uniquePath(L"C:\\", L".tmp"), L"");
    EXPECT_EQ(Launcher::uniquePath(L"", L".tmp"), L"");

    // A stale file is deleted and its name reused; folders are stepped over.
    scratch.write("launcher.exe.delete00", "stale");
    // The stale file at number 00 is deleted, and 00 is returned again.
    EXPECT_EQ(Launcher::uniquePath(base, L".delete"), base + L".delete00");
    EXPECT_FALSE(fsys::exists(scratch / "launcher.exe.delete00"));
    fsys::create_directory(scratch / "launcher.exe.delete00");
    fsys::create_directory(scratch / "launcher.exe.delete01");
    // Folders at 00 and 01 are stepped over, so the first free number is 02.
    EXPECT_EQ(Launcher::uniquePath(base, L".delete"), base + L".delete02");

    // Creates folders 00 through 99, leaving no free name, so uniquePath returns an empty string.
    for (int n = 0; n < 100; ++n) {
        fsys::create_directories(
            scratch / ("x.bin.tmp" + std::string(n < 10 ? "0" : "") + std::to_string(n)));
    }
    EXPECT_EQ(Launcher::uniquePath(wide(scratch / "x.bin"), L".tmp"), L"");
}

TEST(ReleasePath, DeletesOrRenamesAside) {
    ScratchFolder scratch("release");
    ReportedErrors errors;
    EXPECT_EQ(Launcher::releasePath(L"C:\\"), Launcher::FAIL_TO_DELTE_INVALID_PATH);
    EXPECT_EQ(Launcher::releasePath(L""), Launcher::FAIL_TO_DELTE_INVALID_PATH);
    // A path that does not exist counts as released.
    EXPECT_EQ(Launcher::releasePath(wide(scratch / "missing")), Launcher::SUCCESS);
    const auto file = scratch.write("old.exe", "x");
    EXPECT_EQ(Launcher::releasePath(wide(file)), Launcher::SUCCESS);
    EXPECT_FALSE(fsys::exists(file));
    EXPECT_TRUE(errors.reports().empty());

    // What cannot be deleted (here a folder with content) is renamed aside.
    scratch.write("busy/inside.txt", "x");
    // The non-empty folder moves to the first free ".delete" name, 00, with its content kept.
    EXPECT_EQ(Launcher::releasePath(wide(scratch / "busy")), Launcher::SUCCESS);
    EXPECT_FALSE(fsys::exists(scratch / "busy"));
    EXPECT_TRUE(fsys::exists(scratch / "busy.delete00" / "inside.txt"));

    scratch.write("full/inside.txt", "x");
    // With all 100 ".delete" names taken, the folder cannot be moved aside. It stays in place and
    // FAIL_TO_DEL_RESERVE is returned.
    for (int n = 0; n < 100; ++n) {
        fsys::create_directories(
            scratch / ("full.delete" + std::string(n < 10 ? "0" : "") + std::to_string(n)));
    }
    EXPECT_EQ(Launcher::releasePath(wide(scratch / "full")), Launcher::FAIL_TO_DEL_RESERVE);
    EXPECT_TRUE(fsys::exists(scratch / "full" / "inside.txt"));
}

TEST(MoveIntoPlace, ReplacesTheDestinationOrSaysWhyNot) {
    ScratchFolder scratch("into-place");
    const auto part = scratch.write("full.zip.part", "new content");
    const auto destination = scratch.write("full.zip", "old content");
    // A missing source is reported before the destination is examined.
    EXPECT_EQ(Launcher::moveIntoPlace(wide(scratch / "missing.part"), wide(destination)),
              Launcher::FAIL_TO_RENAME_NOT_EXIST_SRC_FILE);
    EXPECT_EQ(Launcher::moveIntoPlace(wide(part), L"C:\\"),
              Launcher::FAIL_TO_RENAME_INVALID_DST_PATH);

    // An existing destination is replaced, and the ".part" source is gone afterwards.
    EXPECT_EQ(Launcher::moveIntoPlace(wide(part), wide(destination)), Launcher::SUCCESS);
    EXPECT_EQ(readAll(destination), "new content");
    EXPECT_FALSE(fsys::exists(part));

    const auto another = scratch.write("fresh.part", "first");
    EXPECT_EQ(Launcher::moveIntoPlace(wide(another), wide(scratch / "fresh.bin")),
              Launcher::SUCCESS);
    EXPECT_EQ(readAll(scratch / "fresh.bin"), "first");
}

TEST(MoveIntoPlace, FailedRenameRaisesTheTrackedEvent) {
    ScratchFolder scratch("into-place-fail");
    const auto source = scratch.write("payload.part", "x");
    // The destination's parent folder does not exist, so the rename itself fails.
    const auto destination = scratch / "no-such-folder" / "payload.bin";
    RaisedEvents raised;
    ReportedErrors errors;
    EXPECT_EQ(Launcher::moveIntoPlace(wide(source), wide(destination)),
              Launcher::FAIL_TO_RENAME_DST);
    // Exactly one event is raised, named after the result code and carrying the src and dst paths
    // in that order. The source is left in place.
    ASSERT_EQ(raised.events.size(), 1u);
    EXPECT_EQ(raised.events[0].first, "FAIL_TO_RENAME_DST");
    EXPECT_EQ(raised.events[0].second,
              RaisedEvents::Fields({{"src", source.string()}, {"dst", destination.string()}}));
    ASSERT_EQ(errors.reports().size(), 1u);
    EXPECT_EQ(errors.reports()[0].where, "rename");
    EXPECT_TRUE(fsys::exists(source));
}

TEST(EnsureFreeSpace, CreatesTheFolderAndComparesWithWhatIsFree) {
    ScratchFolder scratch("space");
    LauncherTest::CapturedLog log;
    const std::wstring folder = wide(scratch / "tmp" / "VQX") + L"/";
    // An empty destination is refused before any disk check.
    EXPECT_EQ(Launcher::ensureFreeSpace(L"", 0), Launcher::INVALID_PARAM_DEST);
    // Asking for 0 bytes still creates the missing folders, including the trailing separator.
    EXPECT_EQ(Launcher::ensureFreeSpace(folder, 0), Launcher::SUCCESS);
    EXPECT_TRUE(fsys::is_directory(scratch / "tmp" / "VQX"));
    // 5ull << 32 is 21474836480 bytes, a count that needs more than 32 bits.
    EXPECT_EQ(Launcher::ensureFreeSpace(folder, 5ull << 32), Launcher::SUCCESS)
        << "counts beyond 32 bits are kept whole";
    EXPECT_TRUE(log.lines().empty());

    const std::uint64_t everything = std::numeric_limits<std::uint64_t>::max();
    // No volume can have 2^64 − 1 bytes free, so this always fails. It also logs one line naming
    // the free count, the wanted count and the folder with its trailing slash.
    EXPECT_EQ(Launcher::ensureFreeSpace(folder, everything), Launcher::NOT_ENOUGH_DISK_FREE_SPACE);
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    EXPECT_EQ(line.rfind("Not Enough space ", 0), 0u) << line;
    EXPECT_NE(line.find(" < 18446744073709551615 : " + (scratch / "tmp" / "VQX").string() + "/"),
              std::string::npos)
        << line;

    // Outside the launcher folder a folder that cannot be made means no storage at all.
    scratch.write("blocker", "x");
    EXPECT_EQ(Launcher::ensureFreeSpace(wide(scratch / "blocker" / "sub"), 0),
              Launcher::FAIL_TO_INIT_STORAGE);
}

TEST(FileOperations, RenameCopyMoveAndRemove) {
    ScratchFolder scratch("file-ops");
    ReportedErrors errors;
    const auto a = scratch.write("a.txt", "alpha");
    EXPECT_TRUE(Launcher::renamePath(wide(a), wide(scratch / "b.txt")));
    EXPECT_EQ(readAll(scratch / "b.txt"), "alpha");
    // The copy overwrites the existing c.txt, whose content was "old".
    EXPECT_TRUE(Launcher::copyFileTo(wide(scratch / "b.txt"), wide(scratch.write("c.txt", "old"))));
    EXPECT_EQ(readAll(scratch / "c.txt"), "alpha");
    EXPECT_TRUE(errors.reports().empty());

    EXPECT_FALSE(Launcher::renamePath(wide(scratch / "missing"), wide(scratch / "d.txt")));
    EXPECT_FALSE(Launcher::copyFileTo(wide(scratch / "missing"), wide(scratch / "d.txt")));
    // Each failing call adds one report and one log line starting with its tag and " : ".
    const auto reports = errors.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].where, "rename");
    EXPECT_EQ(reports[1].where, "copyFile");
    EXPECT_EQ(errors.log().count("rename : "), 1u);
    EXPECT_EQ(errors.log().count("copyFile : "), 1u);

    // movePath replaces a folder at the destination and creates missing parents.
    scratch.write("tree/x/1.txt", "1");
    scratch.write("backup/tree/old.txt", "old");
    // The destination folder is replaced as a whole: old.txt, which existed only there, is gone.
    EXPECT_TRUE(Launcher::movePath(wide(scratch / "tree"), wide(scratch / "backup" / "tree")));
    EXPECT_TRUE(fsys::exists(scratch / "backup" / "tree" / "x" / "1.txt"));
    EXPECT_FALSE(fsys::exists(scratch / "backup" / "tree" / "old.txt"));
    EXPECT_TRUE(
        Launcher::movePath(wide(scratch / "b.txt"), wide(scratch / "deep" / "er" / "b.txt")));
    EXPECT_EQ(readAll(scratch / "deep" / "er" / "b.txt"), "alpha");
    EXPECT_FALSE(Launcher::movePath(wide(scratch / "missing"), wide(scratch / "anywhere")));

    EXPECT_TRUE(Launcher::removePath(wide(scratch / "backup")));
    EXPECT_TRUE(Launcher::removePath(wide(scratch / "c.txt")));
    // Removing a path that does not exist succeeds.
    EXPECT_TRUE(Launcher::removePath(wide(scratch / "missing")));
    EXPECT_FALSE(fsys::exists(scratch / "backup"));
    EXPECT_FALSE(fsys::exists(scratch / "c.txt"));
}

TEST(ClearDirectory, EmptiesTheFolderAndKeepsIt) {
    ScratchFolder scratch("clear");
    scratch.write("Game/a.bin", "a");
    scratch.write("Game/sub/deeper/b.bin", "b");
    scratch.write("Game/.hidden", "c");
    // Hidden files and nested folders are removed too, and a trailing separator is accepted.
    EXPECT_TRUE(Launcher::clearDirectory(wide(scratch / "Game") + L"/"));
    EXPECT_TRUE(fsys::is_directory(scratch / "Game"));
    EXPECT_TRUE(fsys::is_empty(scratch / "Game"));
    // Clearing an already empty folder succeeds.
    EXPECT_TRUE(Launcher::clearDirectory(wide(scratch / "Game")));

    EXPECT_FALSE(Launcher::clearDirectory(L"C:\\"));
    EXPECT_FALSE(Launcher::clearDirectory(wide(scratch / "missing")));
    // A drive root, a missing folder and a plain file are all refused.
    EXPECT_FALSE(Launcher::clearDirectory(wide(scratch.write("file", "x"))));
}

TEST(WriteFileBytes, WritesWholeFilesAndCreatesParents) {
    ScratchFolder scratch("write-bytes");
    // The length 17 is passed explicitly, so the embedded NUL byte and the bytes after it are
    // kept.
    const std::string data("\xA7\x01scrambled\0bytes", 17);
    const auto path = scratch / "windows" / "routes.json";
    EXPECT_TRUE(Launcher::writeFileBytes(data.data(), data.size(), wide(path)));
    EXPECT_EQ(readAll(path), data);
    // A shorter second write leaves only "ab", so the old content is not kept past the new length.
    EXPECT_TRUE(Launcher::writeFileBytes("ab", 2, wide(path)));
    EXPECT_EQ(readAll(path), "ab");

    // An empty content is a whole file too.
    EXPECT_TRUE(Launcher::writeFileBytes("x", 0, wide(scratch / "empty.json")));
    EXPECT_TRUE(fsys::exists(scratch / "empty.json"));
    EXPECT_EQ(fsys::file_size(scratch / "empty.json"), 0u);

    // A null pointer with a nonzero size fails without creating the file.
    EXPECT_FALSE(Launcher::writeFileBytes(nullptr, 3, wide(scratch / "null.json")));
    EXPECT_FALSE(Launcher::writeFileBytes("abc", 3, L"C:\\"));
    EXPECT_FALSE(Launcher::writeFileBytes("abc", 3, wide(scratch / "windows")));  // a folder
    EXPECT_FALSE(fsys::exists(scratch / "null.json"));
}

}  // namespace
