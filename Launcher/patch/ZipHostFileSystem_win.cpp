#include <windows.h>

#include "patch/ZipHostFileSystem.h"

namespace Launcher {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10000000LL;

}  // namespace

void setPathTimes(const std::wstring& path, std::int64_t secondsSince1970) {
    // Without backup semantics a folder does not open, so folders keep their own times; the
    // reparse-point flag opens a link itself instead of what it points at.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::int64_t units = secondsSince1970 * kFileTimeUnitsPerSecond + kUnixEpochAsFileTime;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(units) >> 32);
    ::SetFileTime(file, &time, &time, &time);
    ::CloseHandle(file);
}

void setPathPermissions(const std::wstring&, std::uint32_t) {}

}  // namespace Launcher
