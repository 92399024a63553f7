#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/FileSystem.h"
#include "util/Text.h"

// Linux file names are bytes; the launcher's wide paths travel to them as UTF-8.

namespace _Util {

std::uint64_t FilePtr::length() const {
    if (stream_ == nullptr) {
        return 0;
    }
    const off_t position = ::ftello(stream_);
    if (position < 0 || ::fseeko(stream_, 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t end = ::ftello(stream_);
    ::fseeko(stream_, position, SEEK_SET);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool FilePtr::truncate() {
    if (stream_ == nullptr || std::fflush(stream_) != 0) {
        return false;
    }
    if (::ftruncate(::fileno(stream_), 0) != 0) {
        return false;
    }
    return ::fseeko(stream_, 0, SEEK_SET) == 0;
}

}  // namespace _Util

namespace Launcher {

std::filesystem::path nativePath(const std::wstring& path) {
    return std::filesystem::path(WideToUtf8(path));
}

std::wstring widePath(const std::filesystem::path& path) {
    return Utf8ToWide(path.native());
}

std::FILE* openFile(const std::wstring& path, const char* mode) {
    if (path.empty() || mode == nullptr) {
        return nullptr;
    }
    const std::string narrow = WideToUtf8(path);
    if (narrow.empty()) {
        return nullptr;
    }
    // "e": close-on-exec, so processes the launcher starts inherit none of its files.
    const std::string modeCloseOnExec = std::string(mode) + "e";
    std::FILE* file = std::fopen(narrow.c_str(), modeCloseOnExec.c_str());
    // Linux opens a folder for reading where Windows refuses; refuse it here as well, so a
    // folder never passes for a file (its "length" would be nonsense).
    struct stat info {};
    if (file != nullptr && (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode))) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

void copyFileOrThrow(const std::filesystem::path& source,
                     const std::filesystem::path& destination) {
    std::filesystem::copy_file(source, destination,
                               std::filesystem::copy_options::overwrite_existing);
}

void createSymlinkOrThrow(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
}

}  // namespace Launcher
