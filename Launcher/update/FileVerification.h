#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/ReleaseFile.h"

namespace Launcher {

// What reading the listed files of an installation found.
struct FileVerification {
    // Files looked at: every listed one.
    std::uint64_t checked = 0;
    // Listed paths whose file has another size or content, or cannot be read; in list order.
    std::vector<std::string> damaged;
    // Listed paths with no file (nothing there, or a folder); in list order.
    std::vector<std::string> missing;

    bool intact() const { return damaged.empty() && missing.empty(); }
};

// Checks each listed file below `folder` against its size and SHA-256. A file of the wrong
// size is damaged without being read; the others are read to their end in blocks and hashed.
// The files are shared out among `threads` threads (0: one per processor), the largest first
// so that no thread is left with a big file at the end, each reading with a buffer of its own:
// memory stays the same whatever the files' sizes. Changes nothing; blocks the calling thread
// until every file is done.
FileVerification verifyFiles(const std::wstring& folder, const std::vector<ReleaseFile>& files,
                             unsigned threads = 0);

// The installed path of a listed file below `folder`, with the system's separators.
std::wstring installedPathOf(const std::wstring& folder, const ReleaseFile& file);

}  // namespace Launcher
