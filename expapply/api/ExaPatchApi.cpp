// The six exported entry points: handle bookkeeping around the portable applier. Nothing may
// leave these functions as an exception; every failure becomes a result code.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "ExaPatchApply.h"
#include "PatchApply.h"
#include "PatchError.h"
#include "PatchPath.h"
#include "PatchSource.h"

// The object behind the opaque ExaPatchStream handle. Building it hands the part paths straight to
// PatchSource, so any exception from that construction reaches the catch blocks of
// ExaPatchApplyOpenFileArrayAsStreamW and comes back as a result code.
struct _ExaPatchStream {
    explicit _ExaPatchStream(const std::vector<std::filesystem::path>& parts) : source(parts) {}
    expapply::PatchSource source;
};

namespace {

// Limits for ExaPatchApplySetBuffering: 64 << 10 is 65536 bytes and 16 << 20 is 16777216 bytes. A
// request of 1000 bytes becomes 65536, and a request of 32 MiB becomes 16 MiB.
constexpr uint32_t kSmallestBuffer = 64u << 10;
constexpr uint32_t kLargestBuffer = 16u << 20;

// Per-channel state. The read size starts at the applier's default and changes only through
// ExaPatchApplySetBuffering. `busy` is true for the length of one ExaPatchApplyDoEntireFile, and
// while it is true, changing the buffering, closing the channel or starting a second apply on it
// all return EXAPATCH_BUSY.
struct Channel {
    size_t readBufferSize = expapply::ApplyOptions().readBufferSize;
    std::atomic<bool> busy{false};
};

// Open handles. Shared pointers let a call keep using a stream or channel that another thread
// closes meanwhile; the last user frees it.
struct Registry {
    // One mutex guards both maps and lastChannel. It is held only for lookups and updates, never
    // while a patch is applied, so a long application does not block calls on other handles.
    std::mutex mutex;
    std::unordered_map<ExaPatchChannel, std::shared_ptr<Channel>> channels;
    // Streams are keyed by their own address, so the caller's pointer is both the handle and the
    // key. A stale or unknown pointer is looked up, never dereferenced, and is reported as
    // missing.
    std::unordered_map<ExaPatchStream*, std::shared_ptr<ExaPatchStream>> streams;
    ExaPatchChannel lastChannel = 0;
};

// A function-local static is built on the first call, and C++ makes that construction thread-safe.
Registry& registry() {
    static Registry instance;
    return instance;
}

// Returns a copy of the shared pointer, taken under the lock, so the channel stays alive for this
// caller even if it is erased right afterwards. Returns null for an unknown handle, including 0.
std::shared_ptr<Channel> findChannel(ExaPatchChannel channel) {
    Registry& handles = registry();
    std::lock_guard lock(handles.mutex);
    auto found = handles.channels.find(channel);
    return found == handles.channels.end() ? nullptr : found->second;
}

std::shared_ptr<ExaPatchStream> findStream(ExaPatchStream* stream) {
    Registry& handles = registry();
    std::lock_guard lock(handles.mutex);
    auto found = handles.streams.find(stream);
    return found == handles.streams.end() ? nullptr : found->second;
}

}  // namespace

extern "C" {

// Null `stream` is rejected before anything is written through it. Past that check, *stream is
// null on every failure.
EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyOpenFileArrayAsStreamW(
    ExaPatchStream** stream, const wchar_t* const* paths, uint32_t pathCount, uint32_t /*options*/,
    uint32_t /*reserved*/) {
    if (stream == nullptr) {
        return EXAPATCH_INVALID_PARAMETER;
    }
    *stream = nullptr;
    if (paths == nullptr || pathCount == 0) {
        return EXAPATCH_INVALID_PARAMETER;
    }
    try {
        std::vector<std::filesystem::path> parts;
        for (uint32_t i = 0; i < pathCount; ++i) {
            // One null entry rejects the whole array. The paths gathered so far are dropped and no
            // stream is registered.
            if (paths[i] == nullptr) {
                return EXAPATCH_INVALID_PARAMETER;
            }
            parts.push_back(expapply::pathFromWide(paths[i]));
        }
        auto opened = std::make_shared<ExaPatchStream>(parts);
        Registry& handles = registry();
        std::lock_guard lock(handles.mutex);
        // The map holds the owning reference. The raw pointer given to the caller stays usable
        // until ExaPatchApplyCloseStream erases the entry.
        handles.streams.emplace(opened.get(), opened);
        *stream = opened.get();
        return EXAPATCH_SUCCESS;
    } catch (const expapply::PatchError& error) {
        return error.code();
    } catch (const std::bad_alloc&) {
        return EXAPATCH_OUT_OF_MEMORY;
    } catch (...) {
        return EXAPATCH_INTERNAL_ERROR;
    }
}

// Any failure, including a failed allocation, yields 0, because this return type has no room for a
// result code.
EXAPATCH_EXPORT ExaPatchChannel EXAPATCH_CALL ExaPatchApplyOpen(void) {
    try {
        auto channel = std::make_shared<Channel>();
        Registry& handles = registry();
        std::lock_guard lock(handles.mutex);
        // Handles are not reused soon after closing; 0 stays the "no channel" value.
        do {
            // Example: after 0xFFFFFFFF the increment wraps to 0, which the loop skips. It then
            // tries 1, and skips that too if channel 1 is still open.
            ++handles.lastChannel;
        } while (handles.lastChannel == 0 || handles.channels.contains(handles.lastChannel));
        handles.channels.emplace(handles.lastChannel, channel);
        return handles.lastChannel;
    } catch (...) {
        return 0;
    }
}

EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplySetBuffering(ExaPatchChannel channel,
                                                                 uint32_t bufferSize,
                                                                 uint32_t /*reserved1*/,
                                                                 uint32_t /*reserved2*/) {
    try {
        std::shared_ptr<Channel> found = findChannel(channel);
        if (!found) {
            return EXAPATCH_INVALID_HANDLE;
        }
        if (found->busy) {
            return EXAPATCH_BUSY;
        }
        // Out-of-range sizes are pulled to the nearest limit rather than refused, so this call
        // succeeds for any size on an idle channel.
        found->readBufferSize = std::clamp(bufferSize, kSmallestBuffer, kLargestBuffer);
        return EXAPATCH_SUCCESS;
    } catch (...) {
        return EXAPATCH_INTERNAL_ERROR;
    }
}

EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyDoEntireFile(
    ExaPatchChannel channel, ExaPatchStream* stream, const wchar_t* targetDirectory,
    uint32_t /*reserved1*/, uint32_t /*reserved2*/, uint32_t /*reserved3*/, uint32_t /*reserved4*/,
    uint32_t /*flags*/, ExaPatchCallback callback, void* context) {
    try {
        std::shared_ptr<Channel> foundChannel = findChannel(channel);
        std::shared_ptr<ExaPatchStream> foundStream = findStream(stream);
        // Handles are checked before the folder, so a bad handle together with a null folder
        // reports EXAPATCH_INVALID_HANDLE.
        if (!foundChannel || !foundStream) {
            return EXAPATCH_INVALID_HANDLE;
        }
        if (targetDirectory == nullptr) {
            return EXAPATCH_INVALID_PARAMETER;
        }
        // exchange sets the flag and returns its old value in one atomic step. Of two simultaneous
        // calls on one channel, exactly one proceeds; the other returns EXAPATCH_BUSY and leaves
        // the flag to its owner.
        if (foundChannel->busy.exchange(true)) {
            return EXAPATCH_BUSY;
        }
        // Clears busy on every exit after the claim, including throws, since the guard is
        // destroyed during unwinding before a catch block runs. A failed apply therefore leaves
        // the channel usable.
        struct Release {
            Channel& channel;
            ~Release() { channel.busy = false; }
        } release{*foundChannel};
        expapply::ApplyOptions options;
        options.readBufferSize = foundChannel->readBufferSize;
        if (callback != nullptr) {
            // Each report becomes a fresh ExaPatchProgress with structSize 8. The lambda returns
            // true, meaning go on, unless the callback answers exactly EXAPATCH_CALLBACK_STOP, so
            // an answer of 0 or 2 continues.
            options.progress = [callback, context](uint32_t completed) {
                ExaPatchProgress data{static_cast<uint32_t>(sizeof(ExaPatchProgress)), completed};
                return callback(EXAPATCH_CALLBACK_PROGRESS, &data, context) !=
                       EXAPATCH_CALLBACK_STOP;
            };
        }
        // The PatchSource is passed by reference while foundStream keeps it alive, so closing the
        // stream during the apply does not free it.
        expapply::ApplyResult result = expapply::applyPatch(
            foundStream->source, expapply::pathFromWide(targetDirectory), options);
        return result.code;
    } catch (const expapply::PatchError& error) {
        return error.code();
    } catch (const std::bad_alloc&) {
        return EXAPATCH_OUT_OF_MEMORY;
    } catch (...) {
        return EXAPATCH_INTERNAL_ERROR;
    }
}

// Closing 0, an unknown channel or an already closed one returns EXAPATCH_INVALID_HANDLE. A
// channel that is applying is refused with EXAPATCH_BUSY rather than erased.
EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyClose(ExaPatchChannel channel) {
    try {
        Registry& handles = registry();
        std::lock_guard lock(handles.mutex);
        auto found = handles.channels.find(channel);
        if (found == handles.channels.end()) {
            return EXAPATCH_INVALID_HANDLE;
        }
        if (found->second->busy) {
            return EXAPATCH_BUSY;
        }
        handles.channels.erase(found);
        return EXAPATCH_SUCCESS;
    } catch (...) {
        return EXAPATCH_INTERNAL_ERROR;
    }
}

EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyCloseStream(ExaPatchStream* stream) {
    try {
        Registry& handles = registry();
        std::lock_guard lock(handles.mutex);
        // erase reports 1 only for an open stream. A stream that a running apply still holds is
        // freed when that apply drops its copy.
        return handles.streams.erase(stream) == 1 ? EXAPATCH_SUCCESS : EXAPATCH_INVALID_HANDLE;
    } catch (...) {
        return EXAPATCH_INTERNAL_ERROR;
    }
}

}  // extern "C"
