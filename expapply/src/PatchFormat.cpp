/*
 * Serialises and parses the patch's header and entry table, and computes the zstd window limits
 * that builder and reader share. The builder writes the bytes that encodeTable and encodeHeader
 * produce. readPatchTable reads them back from a PatchSource and checks the header, its SHA-256
 * over the first 32 header bytes plus the table, each entry's fields and payload range, and
 * repeated paths, throwing PatchError at the first fault. readEntry and encodeTable must give each
 * kind the same fields in the same order and widths.
 */
#include "PatchFormat.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>

#include "ExaPatchApply.h"
#include "LittleEndian.h"
#include "PatchError.h"
#include "PatchPath.h"
#include "PatchSource.h"

namespace expapply {
namespace {

// Magic 8 + version 2 + flags 2 + entry count 4 + table size 8 + total size 8 bytes; the 32-byte
// digest after them fills the 64-byte header.
constexpr size_t kDigestedHeaderBytes = 32;

[[noreturn]] void corrupt(const std::string& why) {
    throw PatchError(EXAPATCH_CORRUPT_PATCH_FILE, "corrupt patch: " + why);
}

Digest headerDigest(std::span<const uint8_t> headerStart, std::span<const uint8_t> table) {
    Sha256 hash;
    hash.update(headerStart.data(), headerStart.size());
    hash.update(table.data(), table.size());
    return hash.finish();
}

// Reads exactly one digest's width; readPatchTable catches a short table through the overran check
// after the whole entry.
Digest readDigest(ByteReader& reader) {
    Digest digest{};
    auto raw = reader.bytes(digest.size());
    std::copy(raw.begin(), raw.end(), digest.begin());
    return digest;
}

// The kind is stored only after the switch has accepted it, and corrupt throws, so no out-of-range
// EntryKind is ever returned.
PatchEntry readEntry(ByteReader& reader) {
    PatchEntry entry;
    uint8_t kind = reader.u8();
    uint16_t pathLength = reader.u16();
    entry.path = reader.text(pathLength);
    switch (kind) {
        case static_cast<uint8_t>(EntryKind::addFile):
            entry.mode = reader.u32();
            entry.newSize = reader.u64();
            entry.newDigest = readDigest(reader);
            entry.payloadOffset = reader.u64();
            entry.payloadSize = reader.u64();
            break;
        case static_cast<uint8_t>(EntryKind::changeFile): {
            entry.mode = reader.u32();
            entry.oldSize = reader.u64();
            entry.oldDigest = readDigest(reader);
            entry.newSize = reader.u64();
            entry.newDigest = readDigest(reader);
            uint8_t encoding = reader.u8();
            if (encoding != static_cast<uint8_t>(PayloadEncoding::whole) &&
                encoding != static_cast<uint8_t>(PayloadEncoding::deltaFromOld)) {
                corrupt("unknown payload encoding " + std::to_string(encoding));
            }
            entry.encoding = static_cast<PayloadEncoding>(encoding);
            entry.payloadOffset = reader.u64();
            entry.payloadSize = reader.u64();
            break;
        }
        case static_cast<uint8_t>(EntryKind::removeFile):
            entry.oldSize = reader.u64();
            entry.oldDigest = readDigest(reader);
            break;
        case static_cast<uint8_t>(EntryKind::makeFolder):
            entry.mode = reader.u32();
            break;
        case static_cast<uint8_t>(EntryKind::removeFolder):
            break;
        default:
            corrupt("unknown entry kind " + std::to_string(kind));
    }
    entry.kind = static_cast<EntryKind>(kind);
    return entry;
}

// Runs after the whole table is parsed, with payloadStart equal to 64 plus the table size.
void checkEntry(const PatchEntry& entry, uint64_t payloadStart, uint64_t totalSize) {
    if (!isSafeRelativePath(entry.path)) {
        corrupt("unsafe path \"" + entry.path + "\"");
    }
    if ((entry.mode & ~kModeMask) != 0) {
        corrupt("bad permission bits for " + entry.path);
    }
    // The size is compared with totalSize minus the offset rather than offset plus size; this
    // cannot wrap because the offset was just checked to be at most totalSize.
    if (hasPayload(entry.kind) &&
        (entry.payloadOffset < payloadStart || entry.payloadOffset > totalSize ||
         entry.payloadSize > totalSize - entry.payloadOffset)) {
        corrupt("payload of " + entry.path + " lies outside the patch");
    }
    // With an expansion of 32768, a declared 1 MiB file needs at least 32 payload bytes; the
    // integer division lets any file under 32 KiB through with any payload size.
    if (hasPayload(entry.kind) && entry.newSize / kMaxPayloadExpansion > entry.payloadSize) {
        corrupt("payload of " + entry.path + " is too small for the size the table declares");
    }
}

// The one way a path appears twice: a file of the old version becomes a folder, or the other
// way round.
bool isKindSwap(EntryKind first, EntryKind second) {
    auto swaps = [](EntryKind a, EntryKind b) {
        return (a == EntryKind::removeFile && b == EntryKind::makeFolder) ||
               (a == EntryKind::removeFolder && b == EntryKind::addFile);
    };
    // Either order is accepted because the table does not fix which of the pair comes first.
    return swaps(first, second) || swaps(second, first);
}

}  // namespace

bool hasPayload(EntryKind kind) {
    return kind == EntryKind::addFile || kind == EntryKind::changeFile;
}

// bit_width is one more than the highest set bit: a larger file of 5,000,000 bytes gives 23 (2^23
// = 8,388,608), and exactly 1 MiB gives 21. The result is clamped to 10..30, so two empty files
// give 10.
int deltaWindowLog(uint64_t oldSize, uint64_t newSize) {
    uint64_t larger = std::max(oldSize, newSize);
    return std::clamp(static_cast<int>(std::bit_width(larger)), kSmallestWindowLog,
                      kLargestDeltaWindowLog);
}

int maxWindowLog(const PatchEntry& entry) {
    if (entry.encoding == PayloadEncoding::deltaFromOld) {
        return deltaWindowLog(entry.oldSize, entry.newSize);
    }
    // zstd shrinks a level's window to the smallest power of two holding the file.
    uint64_t fileLog = entry.newSize < 2 ? 0 : std::bit_width(entry.newSize - 1);
    return static_cast<int>(
        std::clamp<uint64_t>(fileLog, kSmallestWindowLog, kLargestWholeWindowLog));
}

// Entries are written back to back with no count or padding; the header carries the count and the
// table size.
std::vector<uint8_t> encodeTable(const std::vector<PatchEntry>& entries) {
    std::vector<uint8_t> table;
    ByteWriter writer(table);
    for (const PatchEntry& entry : entries) {
        writer.u8(static_cast<uint8_t>(entry.kind));
        writer.u16(static_cast<uint16_t>(entry.path.size()));
        writer.text(entry.path);
        switch (entry.kind) {
            case EntryKind::addFile:
                writer.u32(entry.mode);
                writer.u64(entry.newSize);
                writer.bytes(entry.newDigest);
                writer.u64(entry.payloadOffset);
                writer.u64(entry.payloadSize);
                break;
            case EntryKind::changeFile:
                writer.u32(entry.mode);
                writer.u64(entry.oldSize);
                writer.bytes(entry.oldDigest);
                writer.u64(entry.newSize);
                writer.bytes(entry.newDigest);
                writer.u8(static_cast<uint8_t>(entry.encoding));
                writer.u64(entry.payloadOffset);
                writer.u64(entry.payloadSize);
                break;
            case EntryKind::removeFile:
                writer.u64(entry.oldSize);
                writer.bytes(entry.oldDigest);
                break;
            case EntryKind::makeFolder:
                writer.u32(entry.mode);
                break;
            case EntryKind::removeFolder:
                break;
        }
    }
    return table;
}

std::array<uint8_t, kHeaderSize> encodeHeader(uint32_t entryCount, std::span<const uint8_t> table,
                                              uint64_t totalSize) {
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    // Each field here sits where readPatchTable reads it back; the digest covers the 32 bytes
    // written so far plus the table and becomes the header's last 32 bytes.
    writer.bytes(kPatchMagic);
    writer.u16(kFormatVersion);
    writer.u16(0);
    writer.u32(entryCount);
    writer.u64(table.size());
    writer.u64(totalSize);
    writer.bytes(headerDigest(bytes, table));
    std::array<uint8_t, kHeaderSize> header{};
    std::copy(bytes.begin(), bytes.end(), header.begin());
    return header;
}

std::vector<PatchEntry> readPatchTable(const PatchSource& patch) {
    std::array<uint8_t, kHeaderSize> header{};
    // At most the header is read, so a file shorter than 64 bytes can still be told apart as
    // foreign or truncated.
    size_t headerBytes = static_cast<size_t>(std::min<uint64_t>(patch.size(), kHeaderSize));
    patch.read(0, header.data(), headerBytes);
    // The magic is tested before the length, so a short file that is no patch reports
    // INVALID_PATCH_FILE rather than UNEXPECTED_EOF.
    if (headerBytes < kPatchMagic.size() ||
        !std::equal(kPatchMagic.begin(), kPatchMagic.end(), header.begin())) {
        throw PatchError(EXAPATCH_INVALID_PATCH_FILE, "not a patch file of this library");
    }
    if (headerBytes < kHeaderSize) {
        throw PatchError(EXAPATCH_UNEXPECTED_EOF, "the patch ends inside its header");
    }

    ByteReader reader(std::span<const uint8_t>(header).subspan(kPatchMagic.size()));
    uint16_t version = reader.u16();
    uint16_t flags = reader.u16();
    uint32_t entryCount = reader.u32();
    uint64_t tableSize = reader.u64();
    uint64_t totalSize = reader.u64();
    Digest storedDigest = readDigest(reader);
    // The version is checked before any size, so an unknown format is refused as unsupported even
    // when its sizes would not fit this layout.
    if (version != kFormatVersion) {
        throw PatchError(EXAPATCH_NOT_SUPPORTED,
                         "patch format version " + std::to_string(version) + " is not supported");
    }
    if (patch.size() < totalSize) {
        throw PatchError(EXAPATCH_UNEXPECTED_EOF, "the patch is shorter than its header says");
    }
    if (patch.size() > totalSize) {
        corrupt("extra bytes after the end of the patch");
    }
    // Reaching here means the patch has at least 64 bytes and totalSize equals its size, so
    // totalSize - kHeaderSize cannot wrap.
    if (flags != 0 || tableSize > kMaxTableSize || tableSize > totalSize - kHeaderSize) {
        corrupt("bad header fields");
    }

    // The table is allocated only once its size is bounded by kMaxTableSize and the real file
    // size, and it is parsed only after the digest matches.
    std::vector<uint8_t> table(static_cast<size_t>(tableSize));
    patch.read(kHeaderSize, table.data(), table.size());
    if (headerDigest(std::span<const uint8_t>(header).first(kDigestedHeaderBytes), table) !=
        storedDigest) {
        corrupt("header digest mismatch");
    }

    // Every entry takes at least its kind and path length, which bounds a believable count.
    if (entryCount > tableSize / 3) {
        corrupt("entry count does not fit the table");
    }
    std::vector<PatchEntry> entries;
    entries.reserve(entryCount);
    ByteReader tableReader(table);
    // The overrun flag is checked once per entry, so an entry cut off mid-field is reported as a
    // truncated table.
    for (uint32_t i = 0; i < entryCount; ++i) {
        entries.push_back(readEntry(tableReader));
        if (tableReader.overran()) {
            corrupt("the table ends inside an entry");
        }
    }
    if (!tableReader.atEnd()) {
        corrupt("the table holds more than its entries");
    }
    uint64_t payloadStart = kHeaderSize + tableSize;
    // The keys view paths inside `entries`, which is not resized after this point, so the views
    // stay valid.
    std::unordered_map<std::string_view, EntryKind> kindByPath;
    for (const PatchEntry& entry : entries) {
        checkEntry(entry, payloadStart, totalSize);
        auto [known, added] = kindByPath.emplace(entry.path, entry.kind);
        if (!added && !isKindSwap(known->second, entry.kind)) {
            corrupt("\"" + entry.path + "\" appears twice");
        }
        // changeFile belongs to no swap pair, so any further entry for this path fails the test
        // above.
        if (!added) {
            // A third entry for the path must not pass as another swap.
            known->second = EntryKind::changeFile;
        }
    }
    return entries;
}

}  // namespace expapply
