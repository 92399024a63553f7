#pragma once

#include <filesystem>
#include <vector>

#include "update/ReleaseFile.h"

namespace LauncherTest {

// The regular files of a zip archive as a release's file list describes them, read from the
// archive's own central directory (zip64 offsets and sizes included) and its content
// (inflated with minizip and digested): what the publisher's list of the same archive holds.
// Folders and links are left out. Throws std::runtime_error for an archive it cannot read.
std::vector<Launcher::ReleaseFile> listReleaseFiles(const std::filesystem::path& archive);

}  // namespace LauncherTest
