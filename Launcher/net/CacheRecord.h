#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

// The ".cache" side file of a file fetched with `downloadCached`: which remote path it came
// from and the server's last-modified time. Stored little-endian and packed:
//   0 magic DA CF, 2 version 1 (16-bit), 4 reserved 0 (32-bit),
//   8 last modified (signed 64-bit seconds since 1970 UTC, 0 = unknown),
//   16 remote path, NUL-terminated.
struct CacheRecord {
    static constexpr std::size_t kHeaderSize = 16;
    // Files shorter than this read as if padded with zero bytes.
    static constexpr std::size_t kMinimumSize = 24;

    std::int64_t lastModified = 0;
    std::string remotePath;

    // A record of another kind or version (or garbage) reads as a fresh one: no time, no path.
    static CacheRecord parse(const std::string& bytes);
    std::string serialize() const;
};

}  // namespace Launcher
