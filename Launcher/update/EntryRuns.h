#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/RangeFetch.h"
#include "update/ReleaseFile.h"

// Where the entries of a release's full archive lie, and how wanted entries are gathered into
// as few byte ranges as sensible: one request per run of neighbouring entries.
namespace Launcher {

// The fixed part of a zip local file header; the name and the extra field follow it.
inline constexpr std::uint64_t kLocalHeaderSize = 30;
// Extra field bytes asked for beyond the last entry of a range, whose extra field length is
// only known once its header arrived: the publisher's entries carry 20 (zip64 sizes), common
// writers up to about 40 (timestamps, Unix ids). A longer one costs a second range.
inline constexpr std::uint64_t kExtraFieldSlack = 64;
// Wanted entries separated by at most this many bytes of other entries share one range: a
// request more costs a round trip, which at common speeds is worth more than these bytes.
inline constexpr std::uint64_t kMaxMergedGap = 64 * 1024;
// The largest offset or size a listed entry may have; keeps every sum below 2^64.
inline constexpr std::uint64_t kMaxArchiveOffset = std::uint64_t(1) << 60;

// The first byte after the entry's data when its extra field is empty: its header, name and
// data need at least this much of the archive.
std::uint64_t entryMinimalEnd(const ReleaseFile& file);

// Why the listed files cannot be fetched as entries of one archive (names the first offending
// path), or none when they can: each name '/' separated, acceptable on every system and below
// the folder (ArchivePolicy), named once; method stored (with equal sizes) or deflated; a SHA-256
// of 64 lower-case hex digits; offsets and sizes below kMaxArchiveOffset; no two entries
// overlapping.
std::optional<std::string> listedFilesProblem(const std::vector<ReleaseFile>& files);

// Neighbouring wanted entries, fetched with one range.
struct EntryRun {
    // By header offset.
    std::vector<ReleaseFile> files;
    // From the first entry's header to the end of the last one's data, with kExtraFieldSlack
    // for that entry's extra field.
    ByteRange range;
};

// The range that covers `files` (by header offset, not empty) as one run.
ByteRange runRange(const std::vector<ReleaseFile>& files);

// The files (acceptable to `listedFilesProblem`) in header offset order, cut into runs
// wherever more than `maxGap` bytes of other entries lie between two of them.
std::vector<EntryRun> groupIntoRuns(std::vector<ReleaseFile> files,
                                    std::uint64_t maxGap = kMaxMergedGap);

}  // namespace Launcher
