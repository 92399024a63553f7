#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "Sha256.h"

namespace expapply {

// SHA-256 of a whole file read in chunks of `buffer.size()` bytes; `onRead` hears how many
// bytes each chunk had. Throws IoError when the file cannot be read and TaskStopped when
// `stop` is set between chunks.
Digest digestOfFile(const std::filesystem::path& path, std::vector<uint8_t>& buffer,
                    const std::function<void(uint64_t)>& onRead, const std::atomic<bool>& stop);

}  // namespace expapply
