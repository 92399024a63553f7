/*
 * Checks a list of wanted archive entries and sorts them by header offset into runs, each fetched
 * with one inclusive byte range. Ranges and gaps are built from each entry's minimal end, because
 * extra field lengths are unknown until the headers arrive.
 */
#include "update/EntryRuns.h"

#include <algorithm>
#include <set>

#include "patch/ArchivePolicy.h"

namespace Launcher {

namespace {

// Only lower-case digits pass, so an upper-case SHA-256 is refused here and never compared with
// the lower-case digest text.
bool isLowerHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool byHeaderOffset(const ReleaseFile& a, const ReleaseFile& b) {
    return a.headerOffset < b.headerOffset;
}

}  // namespace

std::uint64_t entryMinimalEnd(const ReleaseFile& file) {
    // Example: a header at 1000, a 7-byte name and 500 compressed bytes give 1000 + 30 + 7 + 500 =
    // 1537.
    return file.headerOffset + kLocalHeaderSize + file.path.size() + file.compressedSize;
}

std::optional<std::string> listedFilesProblem(const std::vector<ReleaseFile>& files) {
    std::set<std::string> names;
    for (const ReleaseFile& file : files) {
        if (!ArchivePolicy::isAcceptableName(file.path, false) ||
            file.path.find('\\') != std::string::npos) {
            return "unacceptable path " + file.path;
        }
        if (!names.insert(file.path).second) {
            return "path listed twice " + file.path;
        }
        if (file.method != 0 && file.method != 8) {
            return "unknown method of " + file.path;
        }
        if (file.method == 0 && file.compressedSize != file.size) {
            return "stored sizes differ for " + file.path;
        }
        if (!isLowerHexDigest(file.sha256)) {
            return "no sha256 for " + file.path;
        }
        // These bounds keep offset + header + name + data + slack below 2^64: two values under
        // 2^60 and a name of at most 0xFFFF bytes.
        if (file.headerOffset >= kMaxArchiveOffset || file.compressedSize >= kMaxArchiveOffset ||
            file.size >= kMaxArchiveOffset || file.path.size() > 0xFFFF) {
            return "entry out of bounds " + file.path;
        }
    }
    // The check works on a sorted copy because the list may come in any order. Overlap is judged
    // by minimal ends only.
    std::vector<ReleaseFile> sorted = files;
    std::sort(sorted.begin(), sorted.end(), byHeaderOffset);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (entryMinimalEnd(sorted[i - 1]) > sorted[i].headerOffset) {
            return "entries overlap at " + sorted[i].path;
        }
    }
    return std::nullopt;
}

ByteRange runRange(const std::vector<ReleaseFile>& files) {
    // The last byte is inclusive: a run whose last entry ends at 1537 asks up to 1537 + 64 - 1 =
    // 1600. `files` must not be empty.
    return {files.front().headerOffset, entryMinimalEnd(files.back()) + kExtraFieldSlack - 1};
}

std::vector<EntryRun> groupIntoRuns(std::vector<ReleaseFile> files, std::uint64_t maxGap) {
    std::sort(files.begin(), files.end(), byHeaderOffset);
    std::vector<EntryRun> runs;
    for (ReleaseFile& file : files) {
        // The extra field of the run's last entry is not known yet: the gap counts it as
        // empty, which overstates the gap by at most its length.
        if (runs.empty() ||
            file.headerOffset - entryMinimalEnd(runs.back().files.back()) > maxGap) {
            // Example with the default gap: an entry at 70000, after one ending at 1537, leaves
            // 68463 > 65536 bytes and opens a new run.
            runs.emplace_back();
        }
        runs.back().files.push_back(std::move(file));
    }
    for (EntryRun& run : runs) {
        run.range = runRange(run.files);
    }
    return runs;
}

}  // namespace Launcher
