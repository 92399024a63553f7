#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "FileIo.h"

namespace expapply {

// The bytes of one patch, kept in one or more files that are read as if they were one after
// the other. Reads are positional, so the workers of one application share it.
class PatchSource {
public:
    // Opens every part; throws PatchError (file not found, open failed) when one cannot be.
    explicit PatchSource(const std::vector<std::filesystem::path>& parts);

    uint64_t size() const { return size_; }
    // Reads exactly `count` bytes at `offset`; throws PatchError when the patch ends first
    // (unexpected end) or a read fails.
    void read(uint64_t offset, void* buffer, size_t count) const;

private:
    std::vector<InputFile> parts_;
    std::vector<uint64_t> starts_;
    uint64_t size_ = 0;
};

}  // namespace expapply
