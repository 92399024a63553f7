/*
 * Reads a file's size and last-write time from its Win32 attributes and returns nothing when the
 * call fails or the path is a folder; the UTF-8 overload converts and delegates to the wide one.
 */
#include <windows.h>

#include "fs/FileStamp.h"
#include "util/Text.h"

namespace Launcher {

std::optional<FileStamp> regularFileStamp(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The two halves of the last-write FILETIME are joined into one count of 100-nanosecond ticks,
    // stored as a signed value.
    stamp.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

std::optional<FileStamp> regularFileStamp(const std::string& utf8Path) {
    return regularFileStamp(Utf8ToWide(utf8Path));
}

}  // namespace Launcher
