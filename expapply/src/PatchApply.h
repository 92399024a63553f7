#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace expapply {

class PatchSource;

struct ApplyOptions {
    // Size of each read from the patch.
    size_t readBufferSize = size_t{1} << 20;
    // Worker threads; 0 means one per core (at most four).
    unsigned workerThreads = 0;
    // Memory the files being rebuilt at the same time may hold together (old file mapped as
    // the delta's prefix plus the decoder's window); a larger file is rebuilt alone.
    uint64_t memoryBudget = uint64_t{160} << 20;
    // Hears the completed part in 1/32768, on the calling thread; answering false stops the
    // application, which then leaves the target folder as it found it.
    std::function<bool(uint32_t completed)> progress;
};

struct ApplyResult {
    uint32_t code = 0;    // EXAPATCH_* result code
    std::string message;  // what failed, for tools and tests; empty on success
};

// Applies the patch to the folder `target`:
//  1. reads and checks the header and every entry;
//  2. checks the folder: every old file present with its old digest (a file already in its
//     new state is left alone, so an interrupted application can be finished);
//  3. checks the free space, then writes every new file beside its target under a temporary
//     name and checks its digest;
//  4. only then removes, creates and moves files into place.
// A failure or a stop before step 4 removes what steps 3 wrote and leaves the folder as it was.
ApplyResult applyPatch(const PatchSource& patch, const std::filesystem::path& target,
                       const ApplyOptions& options);

}  // namespace expapply
