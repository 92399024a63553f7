#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace expapply {

struct ScannedFile {
    uint64_t size = 0;
    uint32_t mode = 0;  // permission bits
};

// What a release folder holds, by patch path ('/'-separated, relative to the folder).
struct FolderListing {
    std::map<std::string, ScannedFile> files;
    std::map<std::string, uint32_t> folders;  // path -> permission bits
};

// Lists `root` recursively. Throws PatchError for what a patch cannot carry: symbolic links,
// devices and other special files, names that are not safe patch paths.
FolderListing scanFolder(const std::filesystem::path& root);

}  // namespace expapply
