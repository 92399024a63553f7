/*
 * Walks a folder tree and records each regular file (size and masked permission bits) and each
 * folder (bits) under its '/'-separated path relative to the root, throwing PatchError for any
 * other entry type or for a name isSafeRelativePath rejects.
 */
#include "FolderScan.h"

#include <system_error>

#include "ExaPatchApply.h"
#include "PatchError.h"
#include "PatchFormat.h"
#include "PatchPath.h"

namespace expapply {
namespace fs = std::filesystem;

FolderListing scanFolder(const fs::path& root) {
    if (!fs::is_directory(root)) {
        throw PatchError(EXAPATCH_FILE_NOT_FOUND, "not a folder: " + pathText(root));
    }
    FolderListing listing;
    // By default the recursive iterator does not descend through links to folders.
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        // The generic form uses '/' separators: root/a/b.txt becomes "a/b.txt".
        std::u8string relative = item.path().lexically_relative(root).generic_u8string();
        std::string path(relative.begin(), relative.end());
        if (!isSafeRelativePath(path)) {
            throw PatchError(EXAPATCH_INVALID_PARAMETER,
                             "this name cannot be carried in a patch: " + pathText(item.path()));
        }
        // symlink_status classifies a link as a link, never as its target, so links reach the
        // default case and are refused.
        fs::file_status status = item.symlink_status();
        auto mode = static_cast<uint32_t>(status.permissions()) & kModeMask;
        switch (status.type()) {
            case fs::file_type::regular:
                listing.files[path] = ScannedFile{item.file_size(), mode};
                break;
            case fs::file_type::directory:
                listing.folders[path] = mode;
                break;
            default:
                throw PatchError(EXAPATCH_INVALID_PARAMETER,
                                 "only files and folders can be patched: " + pathText(item.path()));
        }
    }
    return listing;
}

}  // namespace expapply
