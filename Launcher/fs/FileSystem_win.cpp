/*
 * Windows side of the filesystem layer. Wide paths pass straight to the standard library and to
 * the wide Win32 and C runtime calls. FilePtr's length and truncation use the 64-bit runtime
 * functions. The two throwing operations call CopyFileW and CreateSymbolicLinkW and turn the
 * thread's last error into a filesystem_error.
 */
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <system_error>

#include "fs/FileSystem.h"

namespace _Util {

std::uint64_t FilePtr::length() const {
    if (stream_ == nullptr) {
        return 0;
    }
    // The position is saved, the end is measured and the position is restored; a failed tell or
    // seek gives 0, the same as an empty file.
    const __int64 position = _ftelli64(stream_);
    if (position < 0 || _fseeki64(stream_, 0, SEEK_END) != 0) {
        return 0;
    }
    const __int64 end = _ftelli64(stream_);
    _fseeki64(stream_, position, SEEK_SET);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool FilePtr::truncate() {
    // Buffered bytes are flushed before the cut, or they could be written after it.
    if (stream_ == nullptr || std::fflush(stream_) != 0) {
        return false;
    }
    if (_chsize_s(_fileno(stream_), 0) != 0) {
        return false;
    }
    return _fseeki64(stream_, 0, SEEK_SET) == 0;
}

}  // namespace _Util

namespace Launcher {

std::filesystem::path nativePath(const std::wstring& path) {
    return std::filesystem::path(path);
}

std::wstring widePath(const std::filesystem::path& path) {
    return path.native();
}

std::FILE* openFile(const std::wstring& path, const char* mode) {
    if (path.empty() || mode == nullptr) {
        return nullptr;
    }
    // Open modes are plain ASCII.
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
}

namespace {

std::filesystem::filesystem_error lastError(const char* what, const std::filesystem::path& first,
                                            const std::filesystem::path& second) {
    // GetLastError is read here, so this must be built right after the failing call.
    return std::filesystem::filesystem_error(
        what, first, second,
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

}  // namespace

void copyFileOrThrow(const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
    // FALSE as the last argument lets the copy overwrite an existing destination.
    if (!CopyFileW(source.c_str(), destination.c_str(), FALSE)) {
        throw lastError("cannot copy file", source, destination);
    }
}

void createSymlinkOrThrow(const std::filesystem::path& target, const std::filesystem::path& link) {
    // Windows 10 lets an unprivileged user make links in developer mode; older systems
    // refuse the flag itself, so ask again without it.
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // A link to a folder must say so; the target is read relative to the link's folder.
    const std::filesystem::path resolved =
        target.is_absolute() ? target : link.parent_path() / target;
    std::error_code ignored;
    // A target that cannot be examined, such as one that does not exist yet, gets a file link.
    const DWORD kind =
        std::filesystem::is_directory(resolved, ignored) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), kind | kUnprivileged)) {
        return;
    }
    // Only ERROR_INVALID_PARAMETER triggers the second try; any other error, or a failed second
    // try, is thrown with the current last error.
    if (GetLastError() == ERROR_INVALID_PARAMETER &&
        CreateSymbolicLinkW(link.c_str(), target.c_str(), kind)) {
        return;
    }
    throw lastError("cannot create symlink", target, link);
}

}  // namespace Launcher
