/*
 * Asks the system through GetBinaryTypeW what "ZOzar.exe" in `folder` is. A 32-bit or 64-bit
 * Windows binary maps to 1 or 2; a missing path, a failed call or any other binary type gives 0.
 */
#include "update/ExecutableKind.h"

#include <windows.h>

#include "fs/FileSystem.h"
#include "fs/PathText.h"

namespace Launcher {

int appLoaderArchKind(const std::wstring& folder) {
    const std::wstring path = joinPath(folder, L"ZOzar.exe");
    DWORD type = 0;
    if (!pathExists(path) || !GetBinaryTypeW(path.c_str(), &type)) {
        return 0;
    }
    switch (type) {
        case SCS_32BIT_BINARY:
            return 1;
        case SCS_64BIT_BINARY:
            return 2;
        default:
            return 0;
    }
}

}  // namespace Launcher
