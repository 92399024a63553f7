#pragma once

// The directory-patch file: a fixed header, a table of entries, then the payloads the table
// points at. FORMAT.md beside this folder describes it byte by byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Sha256.h"

namespace expapply {

class PatchSource;

inline constexpr std::array<uint8_t, 8> kPatchMagic = {'E', 'X', 'P', 'A', 'T', 'C', 'H', 0x1A};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 64;
// Permission bits a patch may carry (no set-id or sticky bits).
inline constexpr uint32_t kModeMask = 0777;
// Largest table a reader accepts, so a damaged header cannot demand any amount of memory.
inline constexpr uint64_t kMaxTableSize = uint64_t{256} << 20;

enum class EntryKind : uint8_t {
    addFile = 1,
    changeFile = 2,
    removeFile = 3,
    makeFolder = 4,
    removeFolder = 5,
};

enum class PayloadEncoding : uint8_t {
    // One zstd frame holding the whole new file.
    whole = 1,
    // One zstd frame that refers back to the old file as a raw prefix (zstd --patch-from).
    deltaFromOld = 2,
};

struct PatchEntry {
    EntryKind kind = EntryKind::addFile;
    std::string path;      // UTF-8, '/'-separated, relative to the target folder
    uint32_t mode = 0;     // add, change, make folder: permission bits of the result
    uint64_t oldSize = 0;  // change, remove file
    Digest oldDigest{};
    uint64_t newSize = 0;  // add, change
    Digest newDigest{};
    PayloadEncoding encoding = PayloadEncoding::whole;  // add: always whole
    uint64_t payloadOffset = 0;                         // add, change: from the start of the patch
    uint64_t payloadSize = 0;
};

bool hasPayload(EntryKind kind);

// The most bytes one payload byte can stand for: a zstd block takes at least 4 bytes (3 of
// header, 1 repeated byte) and gives at most 128 KiB. A table that declares a bigger file than
// its payload can hold is lying, and a reader would plan disk and memory for the lie.
inline constexpr uint64_t kMaxPayloadExpansion = (uint64_t{128} << 10) / 4;

// Frame windows (as powers of two) the builder uses. A whole payload gets its level's window,
// which zstd shrinks to the file's size and which is at most 2^27 (level 22); a delta gets the
// next power of two above the larger of the two files, at most 2^30 so that a 32-bit decoder
// accepts it. A reader refuses any larger window: it is what the decoder would allocate.
inline constexpr int kSmallestWindowLog = 10;
inline constexpr int kLargestWholeWindowLog = 27;
inline constexpr int kLargestDeltaWindowLog = 30;

// The window the builder gives the delta from an old file of `oldSize` to a new one of
// `newSize` bytes.
int deltaWindowLog(uint64_t oldSize, uint64_t newSize);
// The largest window the frame of `entry` (add or change) may declare.
int maxWindowLog(const PatchEntry& entry);

// The table bytes of `entries`, in their order.
std::vector<uint8_t> encodeTable(const std::vector<PatchEntry>& entries);

// The header for a table of `entryCount` entries and a patch of `totalSize` bytes; its digest
// covers the header's first 32 bytes and the table.
std::array<uint8_t, kHeaderSize> encodeHeader(uint32_t entryCount, std::span<const uint8_t> table,
                                              uint64_t totalSize);

// Reads and checks the header and the table of `patch`: magic and version, sizes against the
// patch's real size, the digest, every entry's kind, path and payload range, no path twice
// (except a file that becomes a folder or a folder that becomes a file).
// Throws PatchError with the code of the first fault found.
std::vector<PatchEntry> readPatchTable(const PatchSource& patch);

}  // namespace expapply
