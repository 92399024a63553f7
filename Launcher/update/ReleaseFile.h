#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

// One file of a published release as the release's signed file list describes it: what the
// file must be once installed, and where its entry lies in the release's full archive, so that
// the entry alone can be fetched with a byte range and checked before it is put in place.
struct ReleaseFile {
    // Relative to the target folder, '/' separated, as the archive names the entry.
    std::string path;
    // Bytes of the installed file.
    std::uint64_t size = 0;
    // SHA-256 of the installed file, lower-case hexadecimal.
    std::string sha256;
    // Offset of the entry's local file header in the full archive.
    std::uint64_t headerOffset = 0;
    // Bytes of the entry's data after its local header (name and extra field).
    std::uint64_t compressedSize = 0;
    // The zip compression method: 0 stored, 8 deflated; nothing else is published.
    std::uint16_t method = 0;
};

}  // namespace Launcher
