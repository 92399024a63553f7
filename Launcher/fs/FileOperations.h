#pragma once

#include <cstdint>
#include <string>

#include "util/ResultCode.h"

// The file operations the update engine and the download layer build on, made of the raw
// filesystem helpers (FileSystem.h): replacing a file, moving aside what is in use, making
// room, moving and removing whole trees. Failures are reported as the helpers report them.
namespace Launcher {

// A free numbered name next to `path`: path + suffix (".tmp" when empty) + 00..99. A stale
// file of that name is deleted first; "" for a path too short to touch, or when all
// hundred names are taken by folders or files that cannot be deleted.
std::wstring uniquePath(const std::wstring& path, const std::wstring& suffix);
// Deletes what is at `path`, or renames it aside (".deleteNN") when it is in use.
RESULT_CODE releasePath(const std::wstring& path);
// Moves a finished file onto its final path, releasing what was there.
RESULT_CODE moveIntoPlace(const std::wstring& source, const std::wstring& destination);
// Creates `folder` and checks that more than `bytes` bytes are free behind it.
RESULT_CODE ensureFreeSpace(const std::wstring& folder, std::uint64_t bytes);

bool renamePath(const std::wstring& source, const std::wstring& destination);  // "rename"
bool copyFileTo(const std::wstring& source, const std::wstring& destination);  // "copyFile"
// Moves a file or folder, replacing what is at the destination and creating its parents.
bool movePath(const std::wstring& source, const std::wstring& destination);
// Removes a file or a folder with everything in it; nothing there counts as removed.
bool removePath(const std::wstring& path);
// Removes everything inside `folder`, keeping the folder ("directory_iterator").
bool clearDirectory(const std::wstring& folder);
// Replaces the whole file at `path` by `length` bytes, creating its parent folders, so that a
// kill, a power loss or a full disk leaves the old file or the new one, never a cut one
// (replaceFileDurably). A failure is reported as "replace_file" and leaves the old file as it
// was; false then, and for a null `data` or a path too short to touch.
bool writeFileBytes(const void* data, std::size_t length, const std::wstring& path);

}  // namespace Launcher
