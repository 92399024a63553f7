/*
 * Applies an extracted entry's time and permission bits on Linux through its UTF-8 path. Times are
 * set with utimensat on the link itself; permissions are set with chmod.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "patch/ZipHostFileSystem.h"
#include "util/Text.h"

namespace Launcher {

void setPathTimes(const std::wstring& path, std::int64_t secondsSince1970) {
    const std::string narrow = WideToUtf8(path);
    struct stat status {};
    // lstat is used rather than stat, so a link is judged as itself; a link that points to a
    // folder still gets its own times.
    if (narrow.empty() || ::lstat(narrow.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return;
    }
    // Linux keeps no settable creation time.
    const timespec times[2] = {{static_cast<time_t>(secondsSince1970), 0},
                               {static_cast<time_t>(secondsSince1970), 0}};
    ::utimensat(AT_FDCWD, narrow.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void setPathPermissions(const std::wstring& path, std::uint32_t mode) {
    const std::string narrow = WideToUtf8(path);
    if (!narrow.empty()) {
        ::chmod(narrow.c_str(), static_cast<mode_t>(mode & 0777));
    }
}

}  // namespace Launcher
