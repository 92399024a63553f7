#pragma once

#include <filesystem>

namespace Publish {

// Writes the whole folder `release` as a zip archive: Unix permissions and modification
// times on every entry, folders as entries of their own, symbolic links stored as links.
// Throws std::runtime_error when the folder cannot be read or the archive written.
void writeReleaseZip(const std::filesystem::path& release, const std::filesystem::path& archive);

}  // namespace Publish
