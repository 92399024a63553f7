#include "PayloadDecoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>

#include "ExaPatchApply.h"
#include "FileIo.h"
#include "PatchError.h"
#include "PatchFormat.h"
#include "PatchSource.h"
#include "TaskRunner.h"

namespace expapply {
namespace {

constexpr size_t kOutputChunk = size_t{1} << 20;

[[noreturn]] void damaged(const PatchEntry& entry, const std::string& why) {
    throw PatchError(EXAPATCH_CORRUPT_PATCH_FILE,
                     "corrupt patch: payload of " + entry.path + ": " + why);
}

void checkZstd(size_t result, const PatchEntry& entry) {
    if (!ZSTD_isError(result)) {
        return;
    }
    if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) {
        throw std::bad_alloc();
    }
    damaged(entry, ZSTD_getErrorName(result));
}

// The window the frame header at the start of `in` declares (RFC 8878): the content size for
// a single-segment frame, else what its window descriptor says. The header is known complete:
// its content size was read.
uint64_t frameWindowSize(const ZSTD_inBuffer& in, uint64_t contentSize) {
    const auto* bytes = static_cast<const uint8_t*>(in.src);
    constexpr size_t kDescriptorAt = 4;
    const uint8_t descriptor = bytes[kDescriptorAt];
    if ((descriptor & 0x20) != 0) {
        return contentSize;
    }
    const uint8_t window = bytes[kDescriptorAt + 1];
    const uint64_t base = uint64_t{1} << (10 + (window >> 3));
    return base + base / 8 * (window & 7);
}

}  // namespace

PayloadDecoder::PayloadDecoder(size_t readBufferSize)
    : context_(ZSTD_createDCtx()), input_(readBufferSize), output_(kOutputChunk) {
    if (context_ == nullptr) {
        throw std::bad_alloc();
    }
}

PayloadDecoder::~PayloadDecoder() {
    ZSTD_freeDCtx(context_);
}

Digest PayloadDecoder::decode(const PatchSource& patch, const PatchEntry& entry,
                              std::span<const uint8_t> oldContent, OutputFile& out,
                              const std::function<void(uint64_t)>& onWritten,
                              const std::atomic<bool>& stop) {
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_and_parameters);
    // The window is what the decoder allocates (all of it for a frame that declares itself one
    // segment): no larger than the builder ever makes for this kind of payload and these sizes.
    // A frame asking for more is refused before anything is allocated or written.
    checkZstd(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, maxWindowLog(entry)), entry);
    if (entry.encoding == PayloadEncoding::deltaFromOld) {
        checkZstd(ZSTD_DCtx_refPrefix(context_, oldContent.data(), oldContent.size()), entry);
    }

    uint64_t offset = entry.payloadOffset;
    uint64_t remaining = entry.payloadSize;
    ZSTD_inBuffer in{input_.data(), 0, 0};
    auto refill = [&] {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, input_.size()));
        patch.read(offset, input_.data(), chunk);
        offset += chunk;
        remaining -= chunk;
        in = ZSTD_inBuffer{input_.data(), chunk, 0};
    };

    refill();
    unsigned long long declared = ZSTD_getFrameContentSize(in.src, in.size);
    if (declared != entry.newSize) {
        damaged(entry, "frame does not declare the new file's size");
    }
    // zstd quietly decodes a window beyond the file's size in a buffer of the file's size; the
    // builder never writes one, so it is a lie all the same.
    if (frameWindowSize(in, declared) > (uint64_t{1} << maxWindowLog(entry))) {
        damaged(entry, "frame window larger than its payload kind allows");
    }

    Sha256 hash;
    uint64_t written = 0;
    while (true) {
        checkStop(stop);
        if (in.pos == in.size && remaining > 0) {
            refill();
        }
        ZSTD_outBuffer outBuffer{output_.data(), output_.size(), 0};
        size_t result = ZSTD_decompressStream(context_, &outBuffer, &in);
        checkZstd(result, entry);
        if (outBuffer.pos > entry.newSize - written) {
            damaged(entry, "more data than the new file's size");
        }
        if (outBuffer.pos > 0) {
            hash.update(output_.data(), outBuffer.pos);
            out.write(output_.data(), outBuffer.pos);
            written += outBuffer.pos;
            if (onWritten) {
                onWritten(outBuffer.pos);
            }
        }
        if (result == 0) {
            break;
        }
        if (in.pos == in.size && remaining == 0 && outBuffer.pos < outBuffer.size) {
            damaged(entry, "ends inside its frame");
        }
    }
    if (in.pos != in.size || remaining != 0) {
        damaged(entry, "extra bytes after its frame");
    }
    if (written != entry.newSize) {
        damaged(entry, "fewer bytes than the new file's size");
    }
    return hash.finish();
}

}  // namespace expapply
