#include "util/ThreadResources_unix.h"

#include <malloc.h>
#include <pthread.h>

#include <cstddef>

namespace Launcher {

namespace {

// The launcher's deepest thread (curl and OpenSSL under a transfer, a 64 KiB read block,
// fontconfig's parser) needs about 100 KiB in a debug build: its process tests pass with
// 128 KiB stacks and fail with 80.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

// Threads beyond this share the arenas there are. The threads mostly wait on the network
// and allocate little while they work; more arenas buy them nothing.
constexpr int kMallocArenas = 2;

}  // namespace

void fitThreadResources() {
    // The C library keeps the stacks of ended threads for the next ones, up to 40 MiB. At
    // its default of 8 MiB a stack, five fit: every further thread of a start maps a fresh
    // stack and unmaps it again, flushing the other cores' address caches each time.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
            pthread_setattr_default_np(&attributes);
        }
        pthread_attr_destroy(&attributes);
    }
    // Each arena is a heap of its own that a thread's first allocation maps and touches.
    mallopt(M_ARENA_MAX, kMallocArenas);
}

}  // namespace Launcher
