#include "update/DownloadRoom.h"

#include <algorithm>
#include <cstdint>

#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "log/Log.h"
#include "util/Text.h"

namespace Launcher {

namespace {

std::uint64_t lengthOf(const std::wstring& path) {
    return isExistingFile(path) ? fileSizeOrZero(path) : 0;
}

void discard(const std::wstring& path, const char* why) {
    Log("discard %s : %s", WideToUtf8(path).c_str(), why);
    removeFile(path);
}

}  // namespace

RESULT_CODE makeRoomForItem(const CUpdateINFO::Item& item, const std::wstring& localFile) {
    const std::wstring partFile = CUpdateINFO::Item::partPathOf(localFile);
    std::uint64_t held = 0;
    if (item.size != 0) {
        // A server that sent more than the item (an answer without an end, another file) left
        // these; resuming after their bytes can never give the item.
        for (const std::wstring& path : {localFile, partFile}) {
            if (lengthOf(path) > item.size) {
                discard(path, "larger than the size of its update item");
            }
        }
        // A complete local file is used as it is; a part file is continued.
        const std::uint64_t local = lengthOf(localFile);
        held = local == item.size ? local : lengthOf(partFile);
    }
    // The file and what it is applied into; a size no disk holds must not wrap to a small one.
    const std::uint64_t reserve = item.size > UINT64_MAX / 2 ? UINT64_MAX : 2 * item.size;
    const RESULT_CODE result = ensureFreeSpace(tempDirectory(), reserve - std::min(held, reserve));
    if (result == NOT_ENOUGH_DISK_FREE_SPACE && lengthOf(partFile) != 0) {
        discard(partFile, "too little room to finish it");
    }
    return result;
}

}  // namespace Launcher
