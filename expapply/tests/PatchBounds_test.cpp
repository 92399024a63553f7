// Patches whose header, table or frames lie about sizes: each lie is refused as a patch error
// before the lie costs memory or disk, and the target folder stays as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExaPatchApply.h"
#include "LittleEndian.h"
#include "PatchApply.h"
#include "PatchFormat.h"
#include "PatchSource.h"
#include "PatchTestSupport.h"

namespace expapply::testing {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// A zstd frame written by hand: content size `declared` (4-byte field), either one segment or
// a window of 2^`windowLog`, then run-length blocks of `fill` that give `produced` bytes.
std::vector<uint8_t> runLengthFrame(uint32_t declared, std::optional<int> windowLog,
                                    uint64_t produced, uint8_t fill) {
    std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD};
    ByteWriter writer(frame);
    // Frame header descriptor: 4-byte content size, single segment when there is no window.
    writer.u8(static_cast<uint8_t>(2 << 6 | (windowLog ? 0 : 1 << 5)));
    if (windowLog) {
        writer.u8(static_cast<uint8_t>((*windowLog - 10) << 3));
    }
    writer.u32(declared);
    constexpr uint64_t kBlock = 128 << 10;
    do {
        uint64_t size = std::min(produced, kBlock);
        produced -= size;
        uint32_t header = (produced == 0 ? 1u : 0u) | 1u << 1 | static_cast<uint32_t>(size) << 3;
        writer.u8(static_cast<uint8_t>(header));
        writer.u16(static_cast<uint16_t>(header >> 8));
        writer.u8(fill);
    } while (produced > 0);
    return frame;
}

// A patch with one entry carrying `payload`. The entry's payload size is the payload's plus
// `sparseTail`: zero bytes that the file holds as a hole.
void writeOneEntryPatch(const fs::path& file, PatchEntry entry, const std::vector<uint8_t>& payload,
                        uint64_t sparseTail = 0) {
    size_t tableSize = encodeTable({entry}).size();
    entry.payloadOffset = kHeaderSize + tableSize;
    entry.payloadSize = payload.size() + sparseTail;
    std::vector<uint8_t> table = encodeTable({entry});
    uint64_t total = kHeaderSize + table.size() + entry.payloadSize;
    auto header = encodeHeader(1, table, total);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), table.begin(), table.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    writeBytes(file, bytes);
    fs::resize_file(file, total);
}

Digest digestOf(const std::string& content) {
    return sha256Of(content.data(), content.size());
}

class PatchBoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(target / "old.bin", oldContent);
        writeFile(target / "keep.txt", "kept");
    }

    ApplyResult apply(const fs::path& file) {
        PatchSource patch({file});
        return applyPatch(patch, target, {});
    }

    ScratchFolder scratch;
    fs::path target = scratch / "target";
    fs::path patchFile = scratch / "lie.xpatch";
    const std::string oldContent = sampleBytes(3000, 7);
};

TEST_F(PatchBoundsTest, RefusesTheHostilePatchesFoundInTheField) {
    struct Case {
        const char* file;
        // what it would cost if believed
        const char* lie;
    };
    const Case cases[] = {
        {"huge-window-2GB.patch", "147 bytes asking for a 2 GB window"},
        {"rle-1GiB-in-32KiB.patch", "32 KiB expanding to 1 GiB in one segment"},
    };
    const auto before = snapshot(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lie);
        ApplyResult result = apply(fs::path(EXPAPPLY_TEST_DATA_DIR) / c.file);
        EXPECT_EQ(result.code, EXAPATCH_CORRUPT_PATCH_FILE) << result.message;
        EXPECT_EQ(snapshot(target), before);
    }
}

TEST_F(PatchBoundsTest, RefusesEverySizeTheFileAndTheOldFilesCannotJustify) {
    const std::string mib(kMiB, 'z');
    const PatchEntry add{.kind = EntryKind::addFile,
                         .path = "new.bin",
                         .mode = 0644,
                         .newSize = kMiB,
                         .newDigest = digestOf(mib)};
    PatchEntry change{.kind = EntryKind::changeFile,
                      .path = "old.bin",
                      .mode = 0644,
                      .oldSize = oldContent.size(),
                      .oldDigest = digestOf(oldContent),
                      .newSize = kMiB,
                      .newDigest = digestOf(mib),
                      .encoding = PayloadEncoding::deltaFromOld};
    auto withNewSize = [](PatchEntry entry, uint64_t size) {
        entry.newSize = size;
        return entry;
    };
    auto withOldSize = [](PatchEntry entry, uint64_t size) {
        entry.oldSize = size;
        return entry;
    };
    struct Case {
        const char* lie;
        PatchEntry entry;
        std::vector<uint8_t> payload;
        uint64_t sparseTail;
        uint32_t code;
    };
    const Case cases[] = {
        // The honest shapes apply: the frames below are what zstd itself would accept.
        {"none: whole file in a window of its size", add, runLengthFrame(kMiB, 20, kMiB, 'z'), 0,
         EXAPATCH_SUCCESS},
        {"none: delta in the window the builder gives it", change,
         runLengthFrame(kMiB, 21, kMiB, 'z'), 0, EXAPATCH_SUCCESS},
        {"a whole file's window beyond any level's", withNewSize(add, 1024 * kMiB),
         runLengthFrame(1024 * kMiB, 28, 1024 * kMiB, 'z'), 0, EXAPATCH_CORRUPT_PATCH_FILE},
        {"a whole file's window beyond its size", add, runLengthFrame(kMiB, 22, kMiB, 'z'), 0,
         EXAPATCH_CORRUPT_PATCH_FILE},
        {"a delta's window beyond both files", change, runLengthFrame(kMiB, 23, kMiB, 'z'), 0,
         EXAPATCH_CORRUPT_PATCH_FILE},
        {"one segment bigger than the builder's windows", withNewSize(add, 256 * kMiB),
         runLengthFrame(256 * kMiB, std::nullopt, 256 * kMiB, 'z'), 0, EXAPATCH_CORRUPT_PATCH_FILE},
        {"a new size its payload cannot hold", withNewSize(add, 64 * kMiB),
         runLengthFrame(64 * kMiB, 20, kMiB, 'z'), 0, EXAPATCH_CORRUPT_PATCH_FILE},
        {"a frame that declares another size than the table", add,
         runLengthFrame(kMiB + 1, 20, kMiB + 1, 'z'), 0, EXAPATCH_CORRUPT_PATCH_FILE},
        {"a frame that gives more than it declares", add, runLengthFrame(kMiB, 20, 2 * kMiB, 'z'),
         0, EXAPATCH_CORRUPT_PATCH_FILE},
        {"a frame that gives less than it declares", add,
         runLengthFrame(kMiB, 20, kMiB * 3 / 4, 'z'), 0, EXAPATCH_CORRUPT_PATCH_FILE},
        {"right sizes, other content", add, runLengthFrame(kMiB, 20, kMiB, 'y'), 0,
         EXAPATCH_POST_PATCH_VERIFY_FAILED},
        // A patch file above 4 GiB (a hole) whose payload could hold 128 TiB: no disk holds
        // that, which is found before anything is written.
        {"a new size no disk holds", withNewSize(add, uint64_t{1} << 47),
         runLengthFrame(kMiB, 20, kMiB, 'z'), k4GiB + kMiB, EXAPATCH_INSUFFICIENT_DISK_SPACE},
        // Sizes compare in 64 bits: 4 GiB more than the old file has is another file.
        {"an old size 4 GiB off", withOldSize(change, oldContent.size() + k4GiB),
         runLengthFrame(kMiB, 21, kMiB, 'z'), 0, EXAPATCH_INVALID_FILE_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lie);
        fs::remove_all(target);
        SetUp();
        const auto before = snapshot(target);
        writeOneEntryPatch(patchFile, c.entry, c.payload, c.sparseTail);
        ApplyResult result = apply(patchFile);
        EXPECT_EQ(result.code, c.code) << result.message;
        if (c.code == EXAPATCH_SUCCESS) {
            EXPECT_EQ(readFile(target / c.entry.path), mib);
        } else {
            EXPECT_EQ(snapshot(target), before);
        }
    }
}

// An old file above 4 GiB (a hole) whose size differs from the table's only above bit 32:
// refused from its size alone, without reading gigabytes.
TEST_F(PatchBoundsTest, AnOldFileAbove4GiBIsMeasuredIn64Bits) {
    fs::resize_file(target / "old.bin", k4GiB + oldContent.size());
    writeOneEntryPatch(patchFile,
                       {.kind = EntryKind::removeFile,
                        .path = "old.bin",
                        .oldSize = oldContent.size(),
                        .oldDigest = digestOf(oldContent)},
                       {});
    ApplyResult result = apply(patchFile);
    EXPECT_EQ(result.code, EXAPATCH_INVALID_FILE_FOUND) << result.message;
    EXPECT_EQ(fs::file_size(target / "old.bin"), k4GiB + oldContent.size());
}

}  // namespace
}  // namespace expapply::testing
