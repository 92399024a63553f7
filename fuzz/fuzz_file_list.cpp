// A release's file list as a server sends it: whatever it holds, an accepted list names only
// files the archive policy accepts, once each, with entries inside the archive.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "patch/ArchivePolicy.h"
#include "update/ReleaseFileList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Launcher::ReleaseFileList list;
    std::string reason;
    if (!Launcher::parseReleaseFileList(std::string_view(reinterpret_cast<const char*>(data), size),
                                        "2", list, reason)) {
        if (!list.files.empty() || reason.empty()) {
            std::abort();
        }
        return 0;
    }
    std::set<std::string> paths;
    for (const Launcher::ReleaseFile& file : list.files) {
        if (!Launcher::ArchivePolicy::isAcceptableName(file.path, false) ||
            !paths.insert(file.path).second || file.headerOffset > list.archiveSize ||
            file.compressedSize > list.archiveSize - file.headerOffset ||
            file.sha256.size() != 64 || (file.method != 0 && file.method != 8)) {
            std::abort();
        }
    }
    return 0;
}
