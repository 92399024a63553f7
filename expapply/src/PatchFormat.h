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
