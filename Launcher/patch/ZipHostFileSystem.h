#pragma once

#include <cstdint>
#include <string>

// What an extracted entry takes over from the archive on the system the launcher runs on.
namespace Launcher {

// Sets the creation (where the system keeps one), last-access and last-write times of the
// file or link at `path` to the instant `secondsSince1970`. A link gets its own times, never
// those of what it points at. Folders and missing paths are left alone.
void setPathTimes(const std::wstring& path, std::int64_t secondsSince1970);

// Gives the file or folder at `path` the permission bits `mode` (octal 0777 and below)
// where files carry permission bits; nothing where they do not (Windows).
void setPathPermissions(const std::wstring& path, std::uint32_t mode);

}  // namespace Launcher
