#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace expapply {

struct BuildOptions {
    // zstd compression level of every payload. Deltas hardly shrink above 9 (under 1 % at 19
    // on game data) while building takes many times longer.
    int level = 9;
    // Worker threads compressing files side by side; 0 means one per core (at most four).
    unsigned threads = 0;
    // A changed file is stored as a delta against its old version when neither version is
    // larger than this, and whole otherwise: applying a delta holds both in memory.
    uint64_t maxDeltaFileSize = uint64_t{256} << 20;
};

struct BuildSummary {
    size_t filesAdded = 0;
    size_t filesChanged = 0;
    size_t filesRemoved = 0;
    size_t filesUnchanged = 0;
    size_t foldersMade = 0;
    size_t foldersRemoved = 0;
    uint64_t patchSize = 0;
};

// Writes the patch that turns the folder `oldFolder` into `newFolder` to `patchFile`
// (replacing it once complete). Throws PatchError when a folder cannot be read, holds
// something a patch cannot carry, or the patch cannot be written.
BuildSummary buildPatch(const std::filesystem::path& oldFolder,
                        const std::filesystem::path& newFolder,
                        const std::filesystem::path& patchFile, const BuildOptions& options);

}  // namespace expapply
