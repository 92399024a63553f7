#include <sys/stat.h>

#include "fs/FileStamp.h"
#include "util/Text.h"

namespace Launcher {

std::optional<FileStamp> regularFileStamp(const std::wstring& path) {
    return regularFileStamp(WideToUtf8(path));
}

std::optional<FileStamp> regularFileStamp(const std::string& utf8Path) {
    struct stat status {};
    // lstat: a link is not a file the launcher installed; what it points at may be anyone's.
    if (::lstat(utf8Path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                     static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    return stamp;
}

}  // namespace Launcher
