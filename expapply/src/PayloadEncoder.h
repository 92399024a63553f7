#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Sha256.h"

struct ZSTD_CCtx_s;

namespace expapply {

class OutputFile;

struct EncodedPayload {
    uint64_t payloadSize = 0;
    uint64_t sourceSize = 0;
    Digest sourceDigest{};
};

// Compresses new files into payloads. One encoder per worker thread; it keeps its zstd
// context and buffers from one file to the next.
class PayloadEncoder {
public:
    explicit PayloadEncoder(int level);
    ~PayloadEncoder();
    PayloadEncoder(const PayloadEncoder&) = delete;
    PayloadEncoder& operator=(const PayloadEncoder&) = delete;

    // Appends one zstd frame holding the file at `source` to `sink`, reading the file once.
    // With `oldContent` the frame is a delta that refers back to it (zstd --patch-from: the old
    // file as a raw prefix, a window covering both files, long-distance matching).
    EncodedPayload encode(const std::filesystem::path& source,
                          std::optional<std::span<const uint8_t>> oldContent, OutputFile& sink,
                          const std::atomic<bool>& stop);

private:
    ZSTD_CCtx_s* context_;
    int level_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
};

}  // namespace expapply
