#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/UpdateTarget.h"

// The cheap check of an installation at every start: once a target is installed, the size and
// modification time of each of its files are written down; later, one look at each file's
// directory entry (no reading) tells which files something else has written, cut, replaced or
// removed since. Such a file is only suspect: reading it against the release's file list
// decides whether it is damaged.
//
// The record is the launcher's own file in the storage folder, replaced whole
// (util/FileReplace.h); read back, it is still bounded like any file on the disk.
namespace Launcher {

// The largest record read back, and the most files and the longest path it may name.
inline constexpr std::size_t kMaxStampRecordBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxStampedFiles = 1000000;
inline constexpr std::size_t kMaxStampedPathBytes = 4096;

// Writes to `record` the stamp of every regular file below `folder` (links and folders are
// not stamped), by paths relative to it, '/' separated, in byte order of the paths. False when the
// folder cannot be walked or the record cannot be written (the record is then left as it was).
bool recordFileStamps(const std::wstring& folder, const std::wstring& record);

// The recorded paths whose file below `folder` is gone or has another stamp now, in the
// record's order; nothing when `record` is missing, too large or not one this launcher wrote
// (then no file can be judged by its stamp).
std::optional<std::vector<std::string>> stampSuspects(const std::wstring& folder,
                                                      const std::wstring& record);

// The record of a target (app_game or app_loader) in the storage folder.
std::wstring stampRecordOf(UPDATE target);
// `recordFileStamps` of the target's folder, after the target was installed.
bool recordInstalledFiles(UPDATE target);
// `stampSuspects` of the target's folder. Update worker thread.
std::optional<std::vector<std::string>> suspectInstalledFiles(UPDATE target);

}  // namespace Launcher
