#include <filesystem>

#include "fs/FileSystem.h"
#include "fs/FolderSwap.h"
#include "fs/FolderSwapPlatform.h"
#include "fs/PathText.h"

namespace Launcher {

namespace fsys = std::filesystem;

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinksFollowed = 40;

}  // namespace

std::wstring realFolderOf(const std::wstring& folder) {
    const std::wstring text = withoutTrailingSeparators(folder);
    if (text.empty()) {
        return folder;
    }
    fsys::path path = nativePath(text);
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        std::error_code error;
        const fsys::path name = path.filename();
        if (name.empty() || name == "." || name == "..") {
            const fsys::path whole = fsys::weakly_canonical(path, error);
            path = error ? path : whole;
            break;
        }
        // The folders on the way first: a relative link is read from where it really is.
        const fsys::path parent = fsys::weakly_canonical(path.parent_path(), error);
        if (error) {
            break;
        }
        path = parent / name;
        if (fsys::symlink_status(path, error).type() != fsys::file_type::symlink) {
            break;
        }
        // Read also when what it points at is gone: a swap may have renamed it away.
        const fsys::path target = fsys::read_symlink(path, error);
        if (error) {
            break;
        }
        path = target.is_absolute() ? target : parent / target;
    }
    return asFolderPath(widePath(path.lexically_normal()));
}

bool isTransientRenameRefusal(const std::error_code&) {
    return false;
}

bool isCrossVolumeRefusal(const std::error_code& error) {
    return error == std::errc::cross_device_link;
}

}  // namespace Launcher
