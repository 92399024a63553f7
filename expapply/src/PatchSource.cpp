/*
 * Presents several part files as one continuous byte range. The constructor opens the parts in
 * order and records where each begins in the running total. read maps an absolute offset onto a
 * part through those starts and carries on into the following parts when a read crosses a
 * boundary.
 */
#include "PatchSource.h"

#include <algorithm>

#include "ExaPatchApply.h"
#include "PatchError.h"

namespace expapply {

PatchSource::PatchSource(const std::vector<std::filesystem::path>& parts) {
    for (const auto& part : parts) {
        try {
            parts_.push_back(InputFile::open(part));
        } catch (const IoError& error) {
            // Not-found is kept apart from every other open failure so callers can report a
            // missing part as such.
            throw PatchError(
                error.fault() == IoFault::notFound ? EXAPATCH_FILE_NOT_FOUND : EXAPATCH_OPEN_FAILED,
                error.what());
        }
        starts_.push_back(size_);
        size_ += parts_.back().size();
    }
}

void PatchSource::read(uint64_t offset, void* buffer, size_t count) const {
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Written as count > size_ - offset so the bound check cannot overflow once offset <= size_
    // holds.
    if (offset > size_ || count > size_ - offset) {
        throw PatchError(EXAPATCH_UNEXPECTED_EOF, "the patch ends before its last entry");
    }
    // The part holding `offset`: the last one starting at or before it.
    size_t part = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                      starts_.begin() - 1);
    // After the first part, offset equals the next part's start, so each later read begins at that
    // part's byte 0. E.g. with starts 0 and 100, offset 90 and count 20 read 10 bytes from part 0,
    // then 10 from part 1. An empty part reads 0 of 0 bytes and is skipped.
    while (count > 0) {
        const InputFile& file = parts_[part];
        uint64_t within = offset - starts_[part];
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, file.size() - within));
        size_t got = 0;
        try {
            got = file.readAt(within, bytes, wanted);
        } catch (const IoError& error) {
            throw PatchError(EXAPATCH_READ_FAILED, error.what());
        }
        if (got != wanted) {
            throw PatchError(EXAPATCH_UNEXPECTED_EOF, "the patch file shrank while being read");
        }
        bytes += got;
        offset += got;
        count -= got;
        ++part;
    }
}

}  // namespace expapply
