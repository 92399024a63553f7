#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Launcher {

// What one look at a file's directory entry tells without opening it: enough to notice that a
// file was written, cut or replaced since it was last looked at.
struct FileStamp {
    std::uint64_t size = 0;
    // The last modification, in the system's own unit and epoch (nanoseconds since 1970 on
    // Linux, 100-nanosecond intervals since 1601 on Windows): compared, never shown.
    std::int64_t modified = 0;

    bool operator==(const FileStamp& other) const {
        return size == other.size && modified == other.modified;
    }
};

// The stamp of the regular file at `path` from one system call; nothing when there is no
// file there (or a folder, or a link on Linux). Any thread.
std::optional<FileStamp> regularFileStamp(const std::wstring& path);
// The same for a path in UTF-8, which Linux takes as it is: a check of many files converts
// none of them.
std::optional<FileStamp> regularFileStamp(const std::string& utf8Path);

}  // namespace Launcher
