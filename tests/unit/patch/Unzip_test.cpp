#include "patch/Unzip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ZipTestSupport.h"

namespace Launcher {
namespace {

using namespace ZipTest;
using Fields = std::vector<std::pair<std::string, std::string>>;

class UnzipTest : public ::testing::Test {
protected:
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

std::int64_t lastWriteSeconds(const fs::path& path) {
    const auto time = fs::last_write_time(path);
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(time).time_since_epoch())
        .count();
}

TEST_F(UnzipTest, ExtractsFoldersAndFilesWithTheirContent) {
    const std::string big = randomBytes(5000);
    Entry stored = fileEntry("top.bin", big);
    stored.deflate = false;
    ASSERT_EQ(extract({folderEntry("a/"), fileEntry("a/b.txt", "hello"), folderEntry("a/c/"),
                       fileEntry("a/c/empty.txt", ""), stored,
                       fileEntry("implicit/folder/f.txt", std::string(3000, 'x'))}),
              SUCCESS);

    EXPECT_EQ(treeOf(targetPath()),
              (std::vector<std::string>{"a/", "a/b.txt", "a/c/", "a/c/empty.txt", "implicit/",
                                        "implicit/folder/", "implicit/folder/f.txt", "top.bin"}));
    EXPECT_EQ(readAll(targetPath() / "a/b.txt"), "hello");
    EXPECT_EQ(readAll(targetPath() / "a/c/empty.txt"), "");
    EXPECT_EQ(readAll(targetPath() / "top.bin"), big);
    EXPECT_EQ(readAll(targetPath() / "implicit/folder/f.txt"), std::string(3000, 'x'));
    EXPECT_TRUE(observed.events("unzipError").empty());
}

TEST_F(UnzipTest, ReplacesExistingFilesAndFoldersInTheWay) {
    writeAll(targetPath() / "a/b.txt", "old content that is longer");
    writeAll(targetPath() / "x.txt/inner/deep.txt", "a folder where a file goes");

    ASSERT_EQ(extract({fileEntry("a/b.txt", "new"), fileEntry("x.txt", "file now")}), SUCCESS);

    EXPECT_EQ(treeOf(targetPath()), (std::vector<std::string>{"a/", "a/b.txt", "x.txt"}));
    EXPECT_EQ(readAll(targetPath() / "a/b.txt"), "new");
    EXPECT_EQ(readAll(targetPath() / "x.txt"), "file now");
}

TEST_F(UnzipTest, ReadsArchivesMadeOnDos) {
    // A DOS folder carries the directory flag; a read-only file is extracted like any other.
    ASSERT_EQ(extract({dosEntry("docs/", "", kDosFolder), dosEntry("docs/plain.txt", "p", 0),
                       dosEntry("docs/readonly.txt", "r", kDosReadOnly),
                       dosEntry("flagonly", "", kDosFolder)}),
              SUCCESS);

    EXPECT_EQ(treeOf(targetPath()), (std::vector<std::string>{"docs/", "docs/plain.txt",
                                                              "docs/readonly.txt", "flagonly/"}));
    EXPECT_EQ(readAll(targetPath() / "docs/readonly.txt"), "r");
}

TEST_F(UnzipTest, TakesANameEndingInASeparatorAsAFolder) {
    // Some writers set no attributes at all and mark folders only by the trailing '/'.
    ASSERT_EQ(extract({dosEntry("lib/", "", 0), dosEntry("lib/x.dat", "x", 0)}), SUCCESS);

    EXPECT_EQ(treeOf(targetPath()), (std::vector<std::string>{"lib/", "lib/x.dat"}));
}

TEST_F(UnzipTest, ReadsNamesLongerThanTheNameBuffer) {
    std::string name;
    for (int i = 0; i < 12; ++i) {
        name += std::string(100, static_cast<char>('a' + i)) + "/";
    }
    name += "leaf.txt";
    ASSERT_GT(name.size(), 1024u);

    ASSERT_EQ(extract({fileEntry(name, "deep")}), SUCCESS);

    EXPECT_EQ(readAll(targetPath() / name), "deep");
}

TEST_F(UnzipTest, GivesFilesTheTimeOfTheirEntry) {
    Entry older = fileEntry("older.txt", "1");
    older.time = EntryTime{2015, 0, 2, 3, 4, 6};
    Entry newer = fileEntry("sub/newer.txt", "2");
    newer.time = EntryTime{2023, 11, 30, 22, 58, 44};

    ASSERT_EQ(extract({older, newer}), SUCCESS);

    EXPECT_EQ(lastWriteSeconds(targetPath() / "older.txt"), older.time.secondsSince1970());
    EXPECT_EQ(lastWriteSeconds(targetPath() / "sub/newer.txt"), newer.time.secondsSince1970());
}

// Data moves in blocks of 1 MiB, each one progress step: the share of the current entry.
TEST_F(UnzipTest, PostsProgressPerBlockOfEachEntry) {
    FakeRunHost host;
    Entry first = fileEntry("first.bin", std::string(3 << 20, 'a'));
    first.deflate = false;
    ASSERT_EQ(
        extract({first, fileEntry("second.bin", std::string(1536, 'b')), fileEntry("empty", "")}),
        SUCCESS);

    EXPECT_EQ(host.progress, (std::vector<float>{1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 1.0f}));
}

// Cancelling stops within a block; the entry being written does not appear, the temporary
// file is gone, and cancelling is no failure worth an event.
struct CancelCase {
    const char* label;
    bool bigFirst;
    std::vector<std::string> remaining;
};

class UnzipCancelTest : public UnzipTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(UnzipCancelTest, StopsWithoutLeavingPartialFiles) {
    FakeRunHost host;
    // The cancel comes with the first block of the run.
    host.cancelAfterSteps = 1;
    writeAll(targetPath() / "big.bin", "previous version");
    Entry big = fileEntry("big.bin", randomBytes(3 << 20));
    big.deflate = false;
    const Entry one = fileEntry("one.txt", std::string(1000, '1'));

    EXPECT_EQ(
        extract(GetParam().bigFirst ? std::vector<Entry>{big, one, fileEntry("last.txt", "z")}
                                    : std::vector<Entry>{one, big, fileEntry("last.txt", "z")}),
        USERCANCELED);

    EXPECT_EQ(treeOf(targetPath()), GetParam().remaining);
    EXPECT_TRUE(observed.events("unzipError").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UnzipCancelTest,
    ::testing::Values(
        // The first block is the whole entry, but it ends only with the read that finds no more.
        CancelCase{"InASmallEntry", false, {"big.bin"}},
        // After the first of three blocks. The file the large entry would replace goes too, as
        // for any failed entry.
        CancelCase{"InsideALargeEntry", true, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(UnzipTest, RefusesAnArchiveThatCannotBeOpened) {
    // A truncated archive has lost its central directory.
    const fs::path source = scratch / "source.zip";
    writeZip(source, {fileEntry("a.txt", randomBytes(4000)), fileEntry("b.txt", "b")});
    const std::string whole = readAll(source);
    writeAll(archive, whole.substr(0, whole.size() / 2));

    EXPECT_EQ(unzipArchive(wide(archive), target()), FAIL_TO_OPEN_ZIP_FILE);
    EXPECT_EQ(observed.onlyEventFields("unzip.openfail"),
              (Fields{{"s@fn", archive.string()}, {"l@fnSize", std::to_string(whole.size() / 2)}}));
    EXPECT_FALSE(fs::exists(targetPath()));
}

TEST_F(UnzipTest, RefusesAMissingArchiveWithSizeZero) {
    EXPECT_EQ(unzipArchive(wide(archive), target()), FAIL_TO_OPEN_ZIP_FILE);
    EXPECT_EQ(observed.onlyEventFields("unzip.openfail"),
              (Fields{{"s@fn", archive.string()}, {"l@fnSize", "0"}}));
}

// An archive without entries is no valid payload. minizip does not find an end record at the
// very start of the file, so a bare one already fails to open; after leading bytes (as in a
// self-extracting archive) it opens and moving to the first entry fails.
TEST_F(UnzipTest, FailsOnAnArchiveWithoutEntries) {
    writeZip(archive, {});
    const std::string endRecord = readAll(archive);

    EXPECT_EQ(unzipArchive(wide(archive), target()), FAIL_TO_OPEN_ZIP_FILE);
    EXPECT_EQ(observed.onlyEventFields("unzip.openfail"),
              (Fields{{"s@fn", archive.string()}, {"l@fnSize", std::to_string(endRecord.size())}}));

    writeAll(archive, "stub" + endRecord);
    EXPECT_EQ(unzipArchive(wide(archive), target()), FAIL_TO_UNZIP);
    EXPECT_EQ(observed.onlyEventFields("unzipError"), (Fields{{"s@rz", "UNZ_BADZIPFILE"},
                                                              {"s@fn", archive.string()},
                                                              {"s@result", "FAIL_TO_UNZIP"},
                                                              {"s@api", "unzGoToFirstFile"}}));
}

// Damaged entry data: the entry fails, its destination (and the file that was there) is
// removed, no temporary file stays, and entries before it stay extracted.
struct DamageCase {
    const char* label;
    bool deflate;
    const char* expectedRz;  // null: any code
};

class UnzipDamageTest : public UnzipTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UnzipDamageTest, FailsTheEntryAndRemovesItsDestination) {
    std::string content;
    for (int line = 0; line < 2000; ++line) {
        content += "line " + std::to_string(line * 7919 % 1000) + " of a compressible text\n";
    }
    Entry damaged = fileEntry("sub/damaged.bin", content);
    damaged.deflate = GetParam().deflate;
    writeZip(archive, {fileEntry("good.txt", "fine"), damaged});
    // Invert bytes in the middle of the second entry's data, found through its local header.
    std::string bytes = readAll(archive);
    const std::size_t nameAt = bytes.find("sub/damaged.bin");
    ASSERT_NE(nameAt, std::string::npos);
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const std::size_t header = nameAt - 30;
    const std::size_t compressedSize = byteAt(header + 18) | byteAt(header + 19) << 8 |
                                       byteAt(header + 20) << 16 |
                                       static_cast<std::size_t>(byteAt(header + 21)) << 24;
    const std::size_t extraLength = byteAt(header + 28) | byteAt(header + 29) << 8;
    const std::size_t middle = nameAt + 15 + extraLength + compressedSize / 2;
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[middle + i] = static_cast<char>(~bytes[middle + i]);
    }
    writeAll(archive, bytes);
    writeAll(targetPath() / "sub/damaged.bin", "previous version");

    EXPECT_EQ(unzipArchive(wide(archive), target()), FAIL_TO_READ_ZIP_ITEM);

    EXPECT_EQ(treeOf(targetPath()), (std::vector<std::string>{"good.txt", "sub/"}));
    const Fields fields = observed.onlyEventFields("unzipError");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].first, "s@rz");
    if (GetParam().expectedRz != nullptr) {
        EXPECT_EQ(fields[0].second, GetParam().expectedRz);
    }
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"s@fn", "sub/damaged.bin"}));
    EXPECT_EQ(fields[2],
              (std::pair<std::string, std::string>{"s@result", "FAIL_TO_READ_ZIP_ITEM"}));
    EXPECT_EQ(fields[3], (std::pair<std::string, std::string>{"s@api", "_unZipCurrentFile"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnzipDamageTest,
                         ::testing::Values(
                             // The inflater notices a broken stream.
                             DamageCase{"DeflateStream", true, nullptr},
                             // Stored data reads fine; only the checksum shows the damage.
                             DamageCase{"StoredData", false, "UNZ_CRCERROR"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(UnzipTest, ChecksTheFreeSpaceForTheWholeArchiveFirst) {
    // Entries that claim almost 4 GiB each, together more than the disk has free: the sum
    // must not wrap at 32 bits.
    std::vector<Entry> entries{fileEntry("first.txt", "1")};
    const std::uint64_t claimed = 0xFFFFFFFEu;
    const std::uint64_t available = fs::space(scratch.path()).available;
    for (std::uint64_t sum = 0; sum <= available; sum += claimed) {
        Entry huge = fileEntry("huge" + std::to_string(entries.size()) + ".bin", "tiny");
        huge.declaredSize = claimed;
        entries.push_back(huge);
    }

    EXPECT_EQ(extract(entries), NOT_ENOUGH_DISK_FREE_SPACE);

    EXPECT_TRUE(treeOf(targetPath()).empty());
}

TEST_F(UnzipTest, FailsWhenAFileBlocksAFolderOfTheEntry) {
    writeAll(targetPath() / "a", "a file, not a folder");

    EXPECT_EQ(extract({fileEntry("a/b.txt", "b")}), FAIL_TO_OPEN_FILE);

    EXPECT_EQ(readAll(targetPath() / "a"), "a file, not a folder");
    const auto fileErrors = observed.fileErrors();
    EXPECT_TRUE(std::any_of(fileErrors.begin(), fileErrors.end(),
                            [](const auto& error) { return error.where == "ofstream.open"; }));
    const Fields fields = observed.onlyEventFields("unzipError");
    EXPECT_EQ(fields, (Fields{{"s@fn", "a/b.txt"},
                              {"s@result", "FAIL_TO_OPEN_FILE"},
                              {"s@api", "_unZipCurrentFile"}}));
}

// Entries whose names lead out of the target folder are refused before anything is written;
// the extraction fails and reports the entry.
class UnzipUnsafeNameTest : public UnzipTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnzipUnsafeNameTest, RefusesTheEntry) {
    std::string name = GetParam();
    const std::string outsideMarker = "{outside}";
    if (name.compare(0, outsideMarker.size(), outsideMarker) == 0) {
        name = (scratch / "outside").string() + name.substr(outsideMarker.size());
    }

    EXPECT_EQ(extract({fileEntry("before.txt", "kept"), fileEntry(name, "evil")}), FAIL_TO_UNZIP);

    // The whole archive is refused before anything is written, the entries before it too.
    EXPECT_EQ(treeOf(scratch.path()), (std::vector<std::string>{"payload.zip"}));
    EXPECT_EQ(
        observed.onlyEventFields("unzipError"),
        (Fields{{"s@fn", name}, {"s@result", "FAIL_TO_UNZIP"}, {"s@api", "validateArchive"}}));
}

INSTANTIATE_TEST_SUITE_P(Names, UnzipUnsafeNameTest,
                         ::testing::Values("../evil.txt", "a/../../evil.txt", "..\\evil.txt",
                                           "a\\..\\..\\evil.txt", "{outside}/evil.txt",
                                           "\\evil.txt", "//server/share/evil.txt", "C:\\evil.txt",
                                           "C:evil.txt", "a/..", ".", ""));

// Links whose target leaves the folder (or could come to leave it once other links of the
// archive exist) are refused; no link is created.
class UnzipUnsafeLinkTest : public UnzipTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnzipUnsafeLinkTest, RefusesTheLink) {
    EXPECT_EQ(extract({folderEntry("sub/"), linkEntry("sub/l", GetParam())}), FAIL_TO_UNZIP);

    EXPECT_EQ(treeOf(scratch.path()), (std::vector<std::string>{"payload.zip"}));
    EXPECT_EQ(
        observed.onlyEventFields("unzipError"),
        (Fields{{"s@fn", "sub/l"}, {"s@result", "FAIL_TO_UNZIP"}, {"s@api", "validateArchive"}}));
}

INSTANTIATE_TEST_SUITE_P(Targets, UnzipUnsafeLinkTest,
                         ::testing::Values("../../outside", "..\\..\\outside", "/etc/passwd",
                                           "\\etc", "C:\\Windows", "x/../../../outside", "r/..", "",
                                           std::string(5000, 'n')));

}  // namespace
}  // namespace Launcher
