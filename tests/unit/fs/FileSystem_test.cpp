/*
 * Exercises the file helpers against a real scratch folder: existence queries, folder creation,
 * removal, current directory, symbolic links, whole-file reads, extension listing, leftover
 * sweeping and the FilePtr wrapper. A ReportedErrors instance installs a file-error observer and
 * captures the log while it lives, so each test can check both that a failure was reported once,
 * with its operation name, and that routine cases report nothing. Successful queries and calls on
 * missing paths are expected to stay silent, while real failures are expected to produce one
 * observer report and one matching log line.
 */
#include "fs/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "support/LinkTarget.h"
#include "support/ScratchFolder.h"
#include "support/Wine.h"
#include "util/Platform.h"

namespace {

namespace fsys = std::filesystem;
using FsTest::ReportedErrors;
using FsTest::wide;
using LauncherTest::ScratchFolder;

// Queries must answer false for unusable paths rather than report errors: the empty path, a
// missing entry, and a path that goes below a regular file.
TEST(FileSystemQueries, ExistenceAndKindWithoutReports) {
    ScratchFolder scratch("fs-query");
    const auto file = scratch.write("file.txt", "x");
    const auto folder = scratch / "folder";
    fsys::create_directory(folder);
    // Each row lists a path and whether it exists and whether it is a folder; a trailing separator
    // on a folder still counts as that folder.
    struct Case {
        std::wstring path;
        bool exists;
        bool directory;
    };
    const std::vector<Case> cases = {
        {L"", false, false},
        {wide(scratch / "missing"), false, false},
        {wide(scratch / "file.txt" / "below"), false, false},
        {wide(file), true, false},
        {wide(folder), true, true},
        {wide(folder / ""), true, true},
    };
    ReportedErrors errors;
    for (const auto& c : cases) {
        // Narrowing char by char only keeps the label readable because the scratch paths are
        // ASCII.
        const std::string label(c.path.begin(), c.path.end());
        EXPECT_EQ(Launcher::pathExists(c.path), c.exists) << label;
        EXPECT_EQ(Launcher::isDirectory(c.path), c.directory) << label;
        // A path counts as an existing file exactly when it exists and is not a folder, so the
        // file row gives true and the folder rows give false.
        EXPECT_EQ(Launcher::isExistingFile(c.path), c.exists && !c.directory) << label;
    }
    // Neither the observer nor the log may see anything, even for the path below a regular file,
    // which fails inside the filesystem layer.
    EXPECT_TRUE(errors.reports().empty());
    EXPECT_TRUE(errors.log().lines().empty());
}

TEST(FileSystemDirectories, CreatesMissingParentsAndReportsBlockedOnes) {
    ScratchFolder scratch("fs-dirs");
    ReportedErrors errors;
    const auto deep = scratch / "a" / "b" / "c";
    // A trailing native separator must not confuse the creation of the three nested folders.
    EXPECT_TRUE(Launcher::createDirectories(wide(deep) + Launcher::Platform::kPathSeparator));
    EXPECT_TRUE(fsys::is_directory(deep));
    EXPECT_TRUE(Launcher::createDirectories(wide(deep)));  // already there
    // createDirectory answers whether it made something new, so an existing folder gives false
    // while createDirectories gives true.
    EXPECT_FALSE(Launcher::createDirectory(wide(deep)));   // nothing new created
    EXPECT_TRUE(Launcher::createDirectory(wide(scratch / "single")));
    // An empty path and a bare relative name are refused, and the empty-reports check below shows
    // neither is reported.
    EXPECT_FALSE(Launcher::createDirectories(L""));
    EXPECT_FALSE(Launcher::createDirectories(L"relative-without-parent"));
    EXPECT_TRUE(errors.reports().empty());

    // A regular file named "blocker" stands where a folder is needed, so creating blocker/x/y must
    // fail at the first level.
    scratch.write("blocker", "a file where a folder is wanted");
    EXPECT_FALSE(Launcher::createDirectories(wide(scratch / "blocker" / "x" / "y")));
    const auto reports = errors.reports();
    // The failure is reported once, naming the operation that failed, not once for each missing
    // level.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].where, "create_directory");
    EXPECT_NE(reports[0].code, 0);
    // The log line starts with the operation name followed by " : ".
    EXPECT_EQ(errors.log().count("create_directory : "), 1u);
}

TEST(FileSystemRemove, RemovesFilesAndReportsWhatStays) {
    ScratchFolder scratch("fs-remove");
    ReportedErrors errors;
    const auto file = scratch.write("gone.txt", "bytes");
    // removeFile returns true once the entry is gone, so a path that never existed also counts as
    // success.
    EXPECT_TRUE(Launcher::removeFile(wide(file)));
    EXPECT_FALSE(fsys::exists(file));
    EXPECT_TRUE(Launcher::removeFile(wide(scratch / "never-there")));
    fsys::create_directory(scratch / "empty");
    // An empty folder is removed through the same call as a file.
    EXPECT_TRUE(Launcher::removeFile(wide(scratch / "empty")));
    EXPECT_TRUE(errors.reports().empty());

    // A folder with content cannot be removed as a file: reported once, and it stays.
    scratch.write("full/inside.txt", "x");
    EXPECT_FALSE(Launcher::removeFile(wide(scratch / "full")));
    const auto reports = errors.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].where, "remove");
    EXPECT_NE(reports[0].code, 0);
    // The description names the path that stayed, and the single log line is exactly "remove : "
    // followed by that description.
    EXPECT_NE(reports[0].desc.find("full"), std::string::npos);
    const auto lines = errors.log().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("remove : ", 0), 0u);
    EXPECT_EQ(lines[0], "remove : " + reports[0].desc);

    // removeTree takes the folder with its content, and like removeFile it treats a missing path
    // as already removed.
    EXPECT_TRUE(Launcher::removeTree(wide(scratch / "full")));
    EXPECT_FALSE(fsys::exists(scratch / "full"));
    EXPECT_TRUE(Launcher::removeTree(wide(scratch / "never-there")));
}

// Three-letter relative names are refused by removal and by changing the current directory, even
// though matching entries exist in the current directory; the checks after the calls show nothing
// on disk or in the working directory changed.
TEST(FileSystemRemove, ShortPathsAreRefusedWithoutTouchingTheDisk) {
    ScratchFolder scratch("fs-short");
    // The working directory is process-wide, so it is saved here and restored before the second
    // part.
    const auto previous = fsys::current_path();
    fsys::create_directory(scratch / "abc");
    scratch.write("abc/keep.txt", "x");
    scratch.write("xyz", "x");
    // Entering the scratch folder makes the names "abc" and "xyz" resolve to the entries just
    // written.
    ASSERT_TRUE(Launcher::setCurrentDirectory(wide(scratch.path())));
    EXPECT_EQ(fsys::current_path(), scratch.path());
    EXPECT_FALSE(Launcher::removeTree(L"abc"));
    EXPECT_FALSE(Launcher::removeFile(L"xyz"));
    EXPECT_FALSE(Launcher::setCurrentDirectory(L"abc"));
    EXPECT_TRUE(fsys::exists(scratch / "abc" / "keep.txt"));
    EXPECT_TRUE(fsys::exists(scratch / "xyz"));
    EXPECT_EQ(fsys::current_path(), scratch.path());
    // Restoring the saved directory first lets the failed change below be checked against a known
    // starting point.
    fsys::current_path(previous);

    ReportedErrors errors;
    // A missing folder is reported under "current_path", and the working directory stays where it
    // was.
    EXPECT_FALSE(Launcher::setCurrentDirectory(wide(scratch / "missing-folder")));
    ASSERT_EQ(errors.reports().size(), 1u);
    EXPECT_EQ(errors.reports()[0].where, "current_path");
    EXPECT_EQ(fsys::current_path(), previous);
}

// The stored link target must use the native separator whatever separators the caller passed, with
// runs of separators collapsed to one and ".." kept.
TEST(FileSystemSymlink, StoresTheTargetWithNativeSeparators) {
    if (LauncherTest::runningUnderWine()) {
        GTEST_SKIP() << "Wine's CreateSymbolicLinkW reports success but creates no link";
    }
    ScratchFolder scratch("fs-link");
    const std::wstring sep(1, Launcher::Platform::kPathSeparator);
    struct Case {
        const char* link;
        std::wstring target;
        std::wstring stored;
    };
    // For example "data//sub\\\\x.txt" becomes "data", "sub" and "x.txt" joined by single native
    // separators.
    const std::vector<Case> cases = {
        {"forward", L"data/x.txt", L"data" + sep + L"x.txt"},
        {"backward", L"data\\x.txt", L"data" + sep + L"x.txt"},
        {"repeated", L"data//sub\\\\x.txt", L"data" + sep + L"sub" + sep + L"x.txt"},
        {"parent", L"../up.txt", L".." + sep + L"up.txt"},
    };
    ReportedErrors errors;
    for (const auto& c : cases) {
        const auto link = scratch / c.link;
        // Each link is created in the scratch folder and read back through the platform's own link
        // query.
        ASSERT_TRUE(Launcher::createSymlink(c.target, wide(link))) << c.link;
        EXPECT_EQ(LauncherTest::linkTarget(link), c.stored) << c.link;
    }
    EXPECT_TRUE(errors.reports().empty());

    // An empty target or an empty link name is refused, and the empty-reports check below shows
    // neither is reported.
    EXPECT_FALSE(Launcher::createSymlink(L"", wide(scratch / "empty-target")));
    EXPECT_FALSE(Launcher::createSymlink(L"x", L""));
    EXPECT_TRUE(errors.reports().empty());

    // "forward" already exists from the table above, so this creation fails and is reported once
    // under "create_symlink".
    EXPECT_FALSE(Launcher::createSymlink(L"other", wide(scratch / "forward")));
    ASSERT_EQ(errors.reports().size(), 1u);
    EXPECT_EQ(errors.reports()[0].where, "create_symlink");
}

TEST(FileSystemRead, ReadsWholeFilesByteForByte) {
    ScratchFolder scratch("fs-read");
    // The explicit length keeps the NUL inside the string; the content also holds CR LF and the
    // byte 0xFF, so any text-mode translation would show as a mismatch.
    const std::string binary("a\0b\r\n\xFF", 6);
    EXPECT_EQ(Launcher::readFileBytes(wide(scratch.write("bin", binary))), binary);
    EXPECT_EQ(Launcher::readFileBytes(wide(scratch.write("empty", ""))), "");
    // A missing file and a folder both read as empty, the same result as an empty file.
    EXPECT_EQ(Launcher::readFileBytes(wide(scratch / "missing")), "");
    EXPECT_EQ(Launcher::readFileBytes(wide(scratch.path())), "");
}

// A name matches when its last extension starts with ".delete" in any letter case; for example
// "b.exe.delete07" matches, "c.delete.txt" does not because its last extension is ".txt", and
// "e.del" is too short.
TEST(FileSystemListing, CollectsFilesByExtensionPrefixIgnoringCase) {
    ScratchFolder scratch("fs-list");
    for (const char* name :
         {"a.DELETE", "b.exe.delete07", "c.delete.txt", "e.del", "f", "g.delete"}) {
        scratch.write(name, "x");
    }
    // A folder named like a match must not be listed, since only files are collected.
    fsys::create_directory(scratch / "d.delete");
    auto found = Launcher::filesWithExtension(wide(scratch.path()), ".delete");
    // Sorting both sides makes the check independent of the order the folder is read in.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, std::vector<std::wstring>({wide(scratch / "a.DELETE"),
                                                wide(scratch / "b.exe.delete07"),
                                                wide(scratch / "g.delete")}));

    ReportedErrors errors;
    // A missing folder gives an empty list and one report under "directory_iterator".
    EXPECT_TRUE(Launcher::filesWithExtension(wide(scratch / "missing"), ".delete").empty());
    ASSERT_EQ(errors.reports().size(), 1u);
    EXPECT_EQ(errors.reports()[0].where, "directory_iterator");
}

// What interrupted writes leave: staged files of the patch library beside their targets and
// its staging folder at the top of a target, temporary files of whole-file replacements.
TEST(FileSystemSweep, RemovesLeftoversAtTheTopOrInTheWholeTree) {
    // Leftovers are matched by these endings: "a.expapply-tmp.txt" has the text in its middle and
    // "expapply-tmp" lacks the leading dot, so both must be kept.
    const std::vector<std::wstring> suffixes{L".expapply-tmp", L".replace-tmp"};
    const std::vector<std::string> kept{"launcher.exe", "a.expapply-tmp.txt", "expapply-tmp",
                                        "sub/data.bin"};
    const struct {
        const char* name;
        bool wholeTree;
        // Without the whole-tree flag the two leftovers inside "sub" survive; with it nothing
        // stray is left.
        std::vector<std::string> left;  // leftovers still there afterwards
    } cases[] = {
        {"top only", false, {"sub/data.bin.expapply-tmp", "sub/deeper/x.replace-tmp"}},
        {"whole tree", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder so the first sweep cannot affect the second.
        ScratchFolder scratch("fs-sweep");
        for (const std::string& name : kept) {
            scratch.write(name, "keep");
        }
        // ".expapply-tmp/3" creates the staging folder with content at the top, which must vanish
        // in both cases.
        for (const char* name :
             {"launcher.exe.expapply-tmp", ".expapply-tmp/3", "storage.json.replace-tmp",
              "sub/data.bin.expapply-tmp", "sub/deeper/x.replace-tmp"}) {
            scratch.write(name, "stray");
        }
        LauncherTest::CapturedLog log;

        // The sweep reports nothing back; its effect is read from the disk and the log below.
        Launcher::sweepTemporaries(wide(scratch.path()), suffixes, c.wholeTree);

        std::vector<std::string> files;
        // Only regular files are compared, so empty folders left after the sweep, such as
        // "sub/deeper", do not matter here.
        for (const auto& entry : fsys::recursive_directory_iterator(scratch.path())) {
            if (entry.is_regular_file()) {
                // generic_string gives forward slashes, so the result compares equal to names
                // written with '/'.
                files.push_back(fsys::relative(entry.path(), scratch.path()).generic_string());
            }
        }
        std::vector<std::string> expected = kept;
        expected.insert(expected.end(), c.left.begin(), c.left.end());
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        // The staging folder is checked separately because the file list above ignores folders.
        EXPECT_FALSE(fsys::exists(scratch / ".expapply-tmp"));
        // Each deleted leftover is logged as "deleting " followed by its path, exactly once.
        EXPECT_EQ(log.count("deleting " + (scratch / "launcher.exe.expapply-tmp").string()), 1u);
    }
}

TEST(FileSystemObserver, RemovedObserverIsNotCalled) {
    ScratchFolder scratch("fs-observer");
    int calls = 0;
    // Setting an empty function replaces the counting observer, so the later failure must not
    // reach it.
    Launcher::setFileErrorObserver([&](const char*, std::int32_t, const char*) { ++calls; });
    Launcher::setFileErrorObserver({});
    LauncherTest::CapturedLog log;
    EXPECT_FALSE(Launcher::setCurrentDirectory(wide(scratch / "missing-folder")));
    EXPECT_EQ(calls, 0);
    // Without an observer the failure is still written to the log.
    EXPECT_EQ(log.count("current_path : "), 1u);
}

TEST(FilePtr, FlushesOnCloseAndMeasuresWithoutMoving) {
    ScratchFolder scratch("fs-fileptr");
    const auto path = scratch / "data.part";
    {
        // Mode "ab" appends, so each write lands at the end of the file.
        _Util::FilePtr file(wide(path), "ab");
        ASSERT_TRUE(file);
        ASSERT_EQ(std::fwrite("12345", 1, 5, file.get()), 5u);
        // length() returns the size without moving the write position, so the next three bytes
        // follow the first five and the size becomes 8.
        EXPECT_EQ(file.length(), 5u);
        ASSERT_EQ(std::fwrite("678", 1, 3, file.get()), 3u);  // position kept after measuring
        EXPECT_EQ(file.length(), 8u);
    }
    // Leaving the block closes the file, and the content is on disk afterwards.
    EXPECT_EQ(FsTest::readAll(path), "12345678");

    _Util::FilePtr reopened(wide(path), "ab");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened.length(), 8u);
    // truncate empties the file through the still-open handle; the next append starts at size 0,
    // so only "new" remains.
    ASSERT_TRUE(reopened.truncate());
    EXPECT_EQ(reopened.length(), 0u);
    std::fwrite("new", 1, 3, reopened.get());

    // Moving leaves the source empty, so only the new owner closes the file.
    _Util::FilePtr moved(std::move(reopened));
    EXPECT_FALSE(reopened);
    // close returns true, leaves the object empty, and returns true again when called on an empty
    // object.
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved);
    EXPECT_TRUE(moved.close());
    EXPECT_EQ(FsTest::readAll(path), "new");

    // Opening inside a missing folder gives an empty object, and a default-made object measures 0.
    EXPECT_FALSE(_Util::FilePtr(wide(scratch / "no" / "such" / "folder"), "rb"));
    EXPECT_EQ(_Util::FilePtr().length(), 0u);
}

}  // namespace
