/*
 * Compresses one file at a time into a single zstd frame appended to an output file, hashing the
 * same bytes as they are read. encode resets the reused context and sets the level, checksum and
 * content-size flags. For a delta it also widens the window, turns on long-distance matching and
 * references the old content as a prefix. It then streams 1 MiB chunks through
 * ZSTD_compressStream2 until the frame ends, and reports the compressed bytes written, the source
 * size and its SHA-256.
 */
#include "PayloadEncoder.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <new>

#include "ExaPatchApply.h"
#include "FileIo.h"
#include "PatchError.h"
#include "PatchFormat.h"
#include "PatchPath.h"
#include "TaskRunner.h"

namespace expapply {
namespace {

constexpr size_t kInputChunk = size_t{1} << 20;

// Any zstd failure is reported as an internal error naming the source file.
void check(size_t result, const std::filesystem::path& source) {
    if (ZSTD_isError(result)) {
        throw PatchError(EXAPATCH_INTERNAL_ERROR,
                         "cannot compress " + pathText(source) + ": " + ZSTD_getErrorName(result));
    }
}

}  // namespace

PayloadEncoder::PayloadEncoder(int level)
    : context_(ZSTD_createCCtx()),
      level_(level),
      input_(kInputChunk),
      output_(ZSTD_CStreamOutSize()) {
    if (context_ == nullptr) {
        throw std::bad_alloc();
    }
}

PayloadEncoder::~PayloadEncoder() {
    ZSTD_freeCCtx(context_);
}

EncodedPayload PayloadEncoder::encode(const std::filesystem::path& source,
                                      std::optional<std::span<const uint8_t>> oldContent,
                                      OutputFile& sink, const std::atomic<bool>& stop) {
    InputFile file = InputFile::open(source);
    EncodedPayload result;
    result.sourceSize = file.size();

    // The context is reused across files, so the session and every parameter are reset. This keeps
    // the previous file's prefix and settings from leaking into this frame.
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters);
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level_), source);
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1), source);
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_contentSizeFlag, 1), source);
    if (oldContent) {
        check(ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog,
                                     deltaWindowLog(oldContent->size(), result.sourceSize)),
              source);
        check(ZSTD_CCtx_setParameter(context_, ZSTD_c_enableLongDistanceMatching, 1), source);
    }
    // The pledged size puts the content size into the frame header; PayloadDecoder requires it to
    // equal the entry's new size.
    check(ZSTD_CCtx_setPledgedSrcSize(context_, result.sourceSize), source);
    if (oldContent) {
        check(ZSTD_CCtx_refPrefix(context_, oldContent->data(), oldContent->size()), source);
    }

    Sha256 hash;
    uint64_t offset = 0;
    while (true) {
        checkStop(stop);
        size_t got = file.readAt(offset, input_.data(), input_.size());
        hash.update(input_.data(), got);
        offset += got;
        // A read of zero bytes, or reaching the size seen at open, ends the frame. E.g. a 2.5 MiB
        // file is read as 1, 1 and 0.5 MiB, and the third chunk goes in with ZSTD_e_end. An empty
        // file reads 0 at once and still gets a complete frame.
        bool last = got == 0 || offset >= result.sourceSize;
        ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer in{input_.data(), got, 0};
        bool flushed = false;
        while (!flushed) {
            ZSTD_outBuffer out{output_.data(), output_.size(), 0};
            size_t left = ZSTD_compressStream2(context_, &out, &in, mode);
            check(left, source);
            sink.write(output_.data(), out.pos);
            result.payloadSize += out.pos;
            // With ZSTD_e_end the loop drains until zstd has nothing left to flush. Otherwise it
            // stops once the chunk is consumed, leaving buffered data for later calls.
            flushed = last ? left == 0 : in.pos == in.size;
        }
        if (last) {
            break;
        }
    }
    // Catches a file whose length changed after opening: a short read stops with offset below the
    // size, and a read past it leaves offset above.
    if (offset != result.sourceSize) {
        throw PatchError(EXAPATCH_READ_FAILED, pathText(source) + " changed while being read");
    }
    result.sourceDigest = hash.finish();
    return result;
}

}  // namespace expapply
