#pragma once

#include <filesystem>
#include <string>

namespace Publish {

// Suffix of the file list written beside a full archive: "full.zip" -> "full.zip.files.json".
inline constexpr char kFileListSuffix[] = ".files.json";

// Writes `archive` + kFileListSuffix: the release `version`'s regular files as the archive
// holds them (path, size, SHA-256 of the file in `release`) with where each entry lies in the
// archive (local header offset, compressed size, method), read back from the archive's own
// directory, so a launcher can verify an installation file by file and fetch single entries.
// Folders and links are not listed. Throws std::runtime_error when the archive cannot be read
// or disagrees with the folder.
void writeReleaseFileList(const std::filesystem::path& release,
                          const std::filesystem::path& archive, const std::string& version);

}  // namespace Publish
