#include "patch/ArchiveValidation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "patch/Unzip.h"

namespace Launcher {
namespace {

using namespace ZipTest;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// The CRC-32 of `count` zero bytes (at most 1 GiB, which zlib's length type holds on every
// target), without reading them: the CRCs of 2^i zeros joined by zlib.
uLong crcOfZeros(std::uint64_t count) {
    const unsigned char zero = 0;
    uLong power = crc32(0, &zero, 1);
    uLong crc = 0;
    for (std::uint64_t length = 1; count != 0; length *= 2) {
        if ((count & 1) != 0) {
            crc = crc32_combine(crc, power, static_cast<z_off_t>(length));
        }
        count >>= 1;
        if (count != 0) {
            power = crc32_combine(power, power, static_cast<z_off_t>(length));
        }
    }
    return crc;
}

// A stored zip64 entry: `data`, then `zeros` zero bytes kept as a hole of the archive file;
// `gapBefore` zero bytes (a hole too) lie between the previous entry and this one.
struct Zip64Entry {
    std::string name;
    std::string data;
    std::uint64_t zeros = 0;
    std::uint64_t gapBefore = 0;
};

// Writes an archive whose entries, sizes and offsets all use the zip64 fields, with the
// zip64 end records; gigabytes of it are holes, so it costs no disk.
void writeSparseZip64(const fs::path& path, const std::vector<Zip64Entry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t position = 0;
    auto put = [&](const std::string& bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        position += bytes.size();
    };
    auto hole = [&](std::uint64_t size) {
        out.seekp(static_cast<std::streamoff>(size), std::ios::cur);
        position += size;
    };
    auto le = [](std::uint64_t value, int width) {
        std::string bytes;
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        }
        return bytes;
    };
    // 2025-01-01 00:00 as DOS date and time.
    constexpr std::uint64_t kDosTime = 0x5A210000u;
    std::string directory;
    for (const Zip64Entry& entry : entries) {
        hole(entry.gapBefore);
        const std::uint64_t offset = position;
        const std::uint64_t size = entry.data.size() + entry.zeros;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                          static_cast<uInt>(entry.data.size()));
        for (std::uint64_t left = entry.zeros; left != 0;) {
            const std::uint64_t piece = std::min<std::uint64_t>(left, std::uint64_t{1} << 30);
            crc = crc32_combine(crc, crcOfZeros(piece), static_cast<z_off_t>(piece));
            left -= piece;
        }
        const std::string common = le(45, 2) + le(0, 2) + le(0, 2) + le(kDosTime, 4) + le(crc, 4) +
                                   le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(entry.name.size(), 2);
        put(le(0x04034b50, 4) + common + le(20, 2) + entry.name + le(1, 2) + le(16, 2) +
            le(size, 8) + le(size, 8));
        put(entry.data);
        hole(entry.zeros);
        directory += le(0x02014b50, 4) + le(3 << 8 | 45, 2) + common + le(28, 2) + le(0, 2) +
                     le(0, 2) + le(0, 2) + le(std::uint64_t{0100644} << 16, 4) + le(0xFFFFFFFF, 4) +
                     entry.name + le(1, 2) + le(24, 2) + le(size, 8) + le(size, 8) + le(offset, 8);
    }
    const std::uint64_t directoryAt = position;
    put(directory);
    const std::uint64_t endAt = position;
    put(le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
        le(entries.size(), 8) + le(entries.size(), 8) + le(directory.size(), 8) +
        le(directoryAt, 8));
    put(le(0x07064b50, 4) + le(0, 4) + le(endAt, 8) + le(1, 4));
    put(le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) +
        le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2));
    ASSERT_TRUE(out.good());
}

class ArchiveValidationTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path archive = scratch / "payload.zip";
    Observed observed;
};

TEST_F(ArchiveValidationTest, SumsTheDeclaredSizesOfAnArchiveThatStaysInside) {
    Entry raw = fileEntry("claims.bin", "tiny");
    raw.declaredSize = 0xFFFFFFF0u;
    writeZip(archive, {folderEntry("sub/"), fileEntry("sub/a.txt", "hello"), raw,
                       linkEntry("sub/l", "../claims.bin"), linkEntry("up", "sub"),
                       linkEntry("up/m", "a.txt"), fileEntry("up/b.txt", "through a link")});
    ArchiveSummary summary;

    EXPECT_EQ(validateArchive(wide(archive), summary), SUCCESS);

    EXPECT_EQ(summary.entryCount, 7u);
    EXPECT_EQ(summary.uncompressedBytes,
              5u + 0xFFFFFFF0u + std::string("../claims.bin").size() + 3u + 5u + 14u);
    // Nothing was extracted anywhere.
    EXPECT_EQ(treeOf(scratch.path()), (std::vector<std::string>{"payload.zip"}));
}

// An archive is refused when any entry would land outside the folder, also through a chain
// of links that the archive itself makes; the last entry named in the table is the culprit.
TEST_F(ArchiveValidationTest, RefusesEntriesAndLinksThatLeadOut) {
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        RESULT_CODE result;
    };
    const Case cases[] = {
        {"a name with ..", {fileEntry("ok.txt", "1"), fileEntry("a/../../x", "2")}, FAIL_TO_UNZIP},
        {"an absolute name", {fileEntry("/etc/x", "1")}, FAIL_TO_UNZIP},
        {"a drive name", {fileEntry("C:\\x", "1")}, FAIL_TO_UNZIP},
        {"a link out", {linkEntry("sub/l", "../../x")}, FAIL_TO_UNZIP},
        {"a link with .. after a name", {linkEntry("l", "sub/../../x")}, FAIL_TO_UNZIP},
        {"an absolute link", {linkEntry("l", "/etc")}, FAIL_TO_UNZIP},
        {"a link through a link to the top",
         {linkEntry("a", "."), linkEntry("a/l", "..")},
         FAIL_TO_UNZIP},
        {"a deeper chain",
         {linkEntry("a/b/c", "../.."), linkEntry("a/b/c/d/l", "../..")},
         FAIL_TO_UNZIP},
        {"names that differ in case only",
         {linkEntry("A", "."), linkEntry("a/l", "..")},
         FAIL_TO_UNZIP},
        {"a link to itself", {fileEntry("ok.txt", "1"), linkEntry("x", "x")}, FAIL_TO_UNZIP},
        {"a link target too long to be one",
         {linkEntry("l", std::string(5000, 'n'))},
         FAIL_TO_UNZIP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeZip(archive, c.entries);
        const std::string culprit = c.entries.back().name;
        observed.clear();
        ArchiveSummary summary;
        summary.entryCount = 99;

        EXPECT_EQ(validateArchive(wide(archive), summary), c.result);

        EXPECT_EQ(summary.entryCount, 99u);
        EXPECT_EQ(
            observed.onlyEventFields("unzipError"),
            (std::vector<std::pair<std::string, std::string>>{
                {"s@fn", culprit}, {"s@result", "FAIL_TO_UNZIP"}, {"s@api", "validateArchive"}}));
        EXPECT_EQ(treeOf(scratch.path()), (std::vector<std::string>{"payload.zip"}));
    }
}

TEST_F(ArchiveValidationTest, RefusesWhatIsNoArchive) {
    writeAll(archive, "not a zip archive at all");
    ArchiveSummary summary;
    EXPECT_EQ(validateArchive(wide(archive), summary), FAIL_TO_OPEN_ZIP_FILE);
    EXPECT_EQ(observed.events("unzip.openfail").size(), 1u);
    EXPECT_EQ(validateArchive(wide(scratch / "missing.zip"), summary), FAIL_TO_OPEN_ZIP_FILE);
}

// An archive of more than 4 GiB: a stored zip64 entry of 5 GiB (a hole of the archive file) is
// counted in full, and an entry that starts beyond 4 GiB is extracted from there.
TEST_F(ArchiveValidationTest, ReadsZip64ArchivesAbove4GiB) {
    writeSparseZip64(archive, {{"huge.bin", "head", 5 * k4GiB / 4, 0},
                               {"after.txt", "found beyond 4 GiB", 0, 0}});
    ArchiveSummary summary;
    ASSERT_EQ(validateArchive(wide(archive), summary), SUCCESS);
    EXPECT_EQ(summary.entryCount, 2u);
    EXPECT_EQ(summary.uncompressedBytes, 4 + 5 * k4GiB / 4 + 18);

    const fs::path beyond = scratch / "beyond.zip";
    writeSparseZip64(beyond, {{"first.txt", "near the start", 0, 0},
                              {"far/after.txt", "found beyond 4 GiB", 0, k4GiB + 12345}});
    ASSERT_GT(fs::file_size(beyond), k4GiB);
    ASSERT_EQ(unzipArchive(wide(beyond), scratch.folderText("target")), SUCCESS);
    EXPECT_EQ(readAll(scratch / "target/first.txt"), "near the start");
    EXPECT_EQ(readAll(scratch / "target/far/after.txt"), "found beyond 4 GiB");
}

}  // namespace
}  // namespace Launcher
