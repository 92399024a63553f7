#include <io.h>
#include <stdio.h>

#include <string>

#include "fs/FileSystem.h"

namespace _Util {

std::uint64_t FilePtr::length() const {
    if (stream_ == nullptr) {
        return 0;
    }
    const __int64 position = _ftelli64(stream_);
    if (position < 0 || _fseeki64(stream_, 0, SEEK_END) != 0) {
        return 0;
    }
    const __int64 end = _ftelli64(stream_);
    _fseeki64(stream_, position, SEEK_SET);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool FilePtr::truncate() {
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

}  // namespace Launcher
