/*
 * Unix-only tests of `unzipArchive` cover symbolic links, file modes, archives from Info-ZIP's
 * `zip`, folders that cannot be removed and writes the system refuses. Each test builds a real
 * archive in a scratch folder, extracts it into `target` and inspects the result with `lstat`, so
 * links are seen as links. `Observed` gathers log lines and telemetry records only while the
 * fixture lives. Tests that change process-wide state (an inode flag, the file-size limit, the
 * SIGXFSZ handler) restore it right after the extraction and before any expectation.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "patch/Unzip.h"

namespace Launcher {
namespace {

using namespace ZipTest;
using Fields = std::vector<std::pair<std::string, std::string>>;

// `archive` is initialised from `scratch`, so `scratch` must stay declared first; members are
// built in declaration order.
class UnzipUnixTest : public ::testing::Test {
protected:
    // Each call rewrites `payload.zip` from scratch, so a test can call this only once per archive
    // it wants.
    RESULT_CODE extract(const std::vector<Entry>& entries) {
        writeZip(archive, entries);
        return unzipArchive(wide(archive), target());
    }

    std::wstring target() const { return scratch.folderText("target"); }
    fs::path targetPath() const { return scratch / "target"; }

    ScratchFolder scratch;
    fs::path archive = scratch / "payload.zip";
    Observed observed;
};

// `lstat` describes a link itself, not what it points at; on failure the test is marked failed and
// a zeroed status comes back.
struct stat linkStatus(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The mask keeps permission and set-id/sticky bits and drops the file type, e.g. 0100755 gives
// 0755 and 0104755 gives 04755.
unsigned permissionsOf(const fs::path& path) {
    return linkStatus(path).st_mode & 07777;
}

// Link targets here are relative and stay inside the target folder. `alias` points at `a`, so the
// later entry `alias/through.txt` is written through it into `a/through.txt`.
TEST_F(UnzipUnixTest, CreatesLinksThatStayInsideWithTheirOwnTimes) {
    Entry target = fileEntry("a/b.txt", "bee");
    target.time = EntryTime{2020, 5, 1, 12, 0, 0};
    Entry sibling = linkEntry("a/l", "b.txt");
    sibling.time = EntryTime{2022, 7, 9, 8, 7, 6};

    ASSERT_EQ(extract({folderEntry("a/"), target, sibling, fileEntry("lib/run.so", "elf"),
                       linkEntry("bin/run", "../lib/run.so"), linkEntry("alias", "a"),
                       fileEntry("alias/through.txt", "written through a link inside")}),
              SUCCESS);

    // `read_symlink` returns the stored target text unresolved, while `readAll` follows the link
    // to the file.
    EXPECT_EQ(fs::read_symlink(targetPath() / "a/l"), "b.txt");
    EXPECT_EQ(readAll(targetPath() / "a/l"), "bee");
    EXPECT_EQ(fs::read_symlink(targetPath() / "bin/run"), "../lib/run.so");
    EXPECT_EQ(readAll(targetPath() / "bin/run"), "elf");
    EXPECT_EQ(readAll(targetPath() / "a/through.txt"), "written through a link inside");
    // The link's time is its own; the file it points at keeps the time of its entry.
    EXPECT_EQ(linkStatus(targetPath() / "a/l").st_mtime, sibling.time.secondsSince1970());
    EXPECT_EQ(linkStatus(targetPath() / "a/b.txt").st_mtime, target.time.secondsSince1970());
}

// The existing link must be replaced as a link, not followed, or `v2.so` would be written over
// `v1.so`.
TEST_F(UnzipUnixTest, ReplacesLinksOfAnEarlierExtraction) {
    writeAll(targetPath() / "v1.so", "one");
    writeAll(targetPath() / "v2.so", "two");
    fs::create_symlink("v1.so", targetPath() / "current.so");

    ASSERT_EQ(extract({linkEntry("current.so", "v2.so")}), SUCCESS);

    EXPECT_EQ(fs::read_symlink(targetPath() / "current.so"), "v2.so");
}

// The name `out/f.txt` is harmless as text; only resolving the existing absolute link shows it
// leaves the folder. So the refusal is reported by `_unZipCurrentFile` rather than
// `validateArchive`.
TEST_F(UnzipUnixTest, RefusesToWriteThroughAnExistingLinkThatLeadsOutside) {
    fs::create_directories(scratch / "outside");
    fs::create_directories(targetPath());
    fs::create_symlink(scratch / "outside", targetPath() / "out");

    EXPECT_EQ(extract({fileEntry("out/f.txt", "evil")}), FAIL_TO_UNZIP);

    // Nothing may reach the folder the link points at, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(scratch / "outside"));
    EXPECT_EQ(observed.onlyEventFields("unzipError"), (Fields{{"s@fn", "out/f.txt"},
                                                              {"s@result", "FAIL_TO_UNZIP"},
                                                              {"s@api", "_unZipCurrentFile"}}));
}

// `path` is relative to the target folder and `expected` holds the bits after the 07777 mask.
struct PermissionCase {
    const char* label;
    Entry entry;
    const char* path;
    unsigned expected;
};

class UnzipPermissionTest : public UnzipUnixTest,
                            public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(UnzipPermissionTest, GivesTheEntryItsPermissions) {
    ASSERT_EQ(extract({GetParam().entry}), SUCCESS);

    EXPECT_EQ(permissionsOf(targetPath() / GetParam().path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnzipPermissionTest,
    ::testing::Values(
        // Made on Unix: the stored bits, so programs from a release can be started.
        PermissionCase{"UnixExecutable", fileEntry("bin/run", "#!/bin/sh\n", 0755), "bin/run",
                       0755},
        PermissionCase{"UnixPrivate", fileEntry("key", "k", 0600), "key", 0600},
        PermissionCase{"UnixSetIdDropped", fileEntry("suid", "s", 04755), "suid", 0755},
        // A folder stays writable by its owner so the rest of the archive can go in.
        PermissionCase{"UnixReadOnlyFolder", folderEntry("ro/", 0555), "ro", 0755},
        PermissionCase{"UnixFolder", folderEntry("grp/", 0750), "grp", 0750},
        // Made on DOS: fixed modes, whatever the read-only flag says.
        PermissionCase{"DosFile", dosEntry("f.txt", "f", 0), "f.txt", 0644},
        PermissionCase{"DosReadOnlyFile", dosEntry("r.txt", "r", kDosReadOnly), "r.txt", 0644},
        PermissionCase{"DosFolder", dosEntry("d/", "", kDosFolder), "d", 0755}),
    [](const auto& info) { return std::string(info.param.label); });

// An archive as the release tools make it with Info-ZIP's zip: an executable, a link and
// nested folders come out as they went in.
TEST_F(UnzipUnixTest, ExtractsAnArchiveMadeByInfoZip) {
    // `std::system` returns nonzero when the shell finds no `zip`, and the test is skipped rather
    // than failed.
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    }
    const fs::path source = scratch / "release";
    writeAll(source / "Loader/ZOzar.exe", "#!/bin/sh\necho started\n");
    fs::permissions(source / "Loader/ZOzar.exe", fs::perms(0755));
    writeAll(source / "Loader/lib/libcore.so.1", randomBytes(70000));
    fs::create_symlink("libcore.so.1", source / "Loader/lib/libcore.so");
    writeAll(source / "Loader/META-INF/AIR/application.xml", "<content>x</content>");
    fs::create_directories(source / "Loader/empty");
    // `-r` recurses into `Loader`, `-y` stores the link as a link instead of the file it points
    // at, and `-q` silences the listing.
    const std::string command =
        "cd '" + source.string() + "' && zip -q -r -y '" + archive.string() + "' Loader";
    ASSERT_EQ(std::system(command.c_str()), 0);

    ASSERT_EQ(unzipArchive(wide(archive), target()), SUCCESS);

    // The trees must match entry for entry, including the empty folder and the link, which
    // `treeOf` lists without a trailing '/'.
    EXPECT_EQ(treeOf(targetPath()), treeOf(source));
    EXPECT_EQ(permissionsOf(targetPath() / "Loader/ZOzar.exe"), 0755u);
    EXPECT_EQ(fs::read_symlink(targetPath() / "Loader/lib/libcore.so"), "libcore.so.1");
    EXPECT_EQ(readAll(targetPath() / "Loader/lib/libcore.so.1"),
              readAll(source / "Loader/lib/libcore.so.1"));
    // Zip keeps times to two seconds.
    EXPECT_NEAR(static_cast<double>(linkStatus(targetPath() / "Loader/ZOzar.exe").st_mtime),
                static_cast<double>(linkStatus(source / "Loader/ZOzar.exe").st_mtime), 2.0);
}

// Sets or clears the immutable flag; false where the file system or the user cannot.
bool setImmutable(const fs::path& path, bool on) {
    // Changing inode flags needs a descriptor, and read-only access is enough for the ioctl.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Reading the flags first keeps every other flag the file already has.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}

// An immutable file cannot be unlinked, so the folder `x.txt` that stands where the file entry
// goes cannot be removed.
TEST_F(UnzipUnixTest, FailsWhenAFolderInTheWayCannotBeRemoved) {
    const fs::path stuck = targetPath() / "x.txt/inner/stuck.bin";
    writeAll(stuck, "cannot go");
    if (!setImmutable(stuck, true)) {
        GTEST_SKIP() << "cannot make a file immutable here";
    }

    const RESULT_CODE result = extract({fileEntry("x.txt", "file")});
    // The flag is cleared before any expectation so the scratch folder can still be deleted even
    // if the test fails.
    setImmutable(stuck, false);

    EXPECT_EQ(result, FAIL_TO_REMOVE_DIRECTORY);
    EXPECT_TRUE(observed.logged("\n\t- exists directory to write file : " +
                                (targetPath() / "x.txt").string()));
}

// A write that the system refuses (a full disk, here the process's file-size limit of
// 100 KiB) fails the entry: no short file takes the entry's place, no temporary file stays.
// The refusal comes while blocks are written, or only when the last buffered data is.
class UnzipRefusedWriteTest : public UnzipUnixTest,
                              public ::testing::WithParamInterface<std::size_t> {};

// `small.txt` fits under the limit and must stay; `big.bin` exceeds it in both parameter sizes.
TEST_P(UnzipRefusedWriteTest, FailsTheEntry) {
    writeAll(targetPath() / "big.bin", "previous version");
    Entry big = fileEntry("big.bin", randomBytes(GetParam()));
    big.deflate = false;
    writeZip(archive, {fileEntry("small.txt", "fits"), big});

    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the test process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit limit = previousLimit;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // afterwards.
    limit.rlim_cur = 100 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);

    // The limit holds for the whole process while the extraction runs, so it also bounds temporary
    // files.
    const RESULT_CODE result = unzipArchive(wide(archive), target());

    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(result, FAIL_TO_WRITE_FILE);
    // The earlier `big.bin` is gone as well: a failed entry takes the file it would have replaced
    // with it.
    EXPECT_EQ(treeOf(targetPath()), (std::vector<std::string>{"small.txt"}));
    EXPECT_EQ(observed.onlyEventFields("unzipError"), (Fields{{"s@fn", "big.bin"},
                                                              {"s@result", "FAIL_TO_WRITE_FILE"},
                                                              {"s@api", "_unZipCurrentFile"}}));
}

// Both sizes lie above the 100 KiB limit and below one 1 MiB block.
INSTANTIATE_TEST_SUITE_P(EntrySizes, UnzipRefusedWriteTest,
                         ::testing::Values(300 * 1024, 120 * 1024));

}  // namespace
}  // namespace Launcher
