#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Sha256.h"

struct ZSTD_DCtx_s;

namespace expapply {

class OutputFile;
class PatchSource;
struct PatchEntry;

// Turns the payload of an add or change entry back into the new file. One decoder per worker
// thread; it keeps its zstd context and buffers from one entry to the next.
class PayloadDecoder {
public:
    explicit PayloadDecoder(size_t readBufferSize);
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;

    // Writes the new content of `entry` to `out` and returns its digest. `oldContent` is the
    // old file for a delta (the zstd prefix), ignored for a whole payload. `onWritten` hears
    // every write. Throws PatchError when the payload is damaged or does not end where the
    // table says, IoError when writing fails, TaskStopped when `stop` is set.
    Digest decode(const PatchSource& patch, const PatchEntry& entry,
                  std::span<const uint8_t> oldContent, OutputFile& out,
                  const std::function<void(uint64_t)>& onWritten, const std::atomic<bool>& stop);

private:
    ZSTD_DCtx_s* context_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
};

}  // namespace expapply
