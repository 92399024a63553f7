#include <windows.h>

#include "config/Resource.h"

namespace Launcher {

bool readResource(void* module, int type, int id, const ResourceConsumer& consumer) {
    if (!consumer) {
        return false;
    }
    HMODULE owner = static_cast<HMODULE>(module);
    HRSRC found = ::FindResourceW(owner, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (found == nullptr) {
        return false;
    }
    const DWORD size = ::SizeofResource(owner, found);
    if (size == 0) {
        return false;
    }
    HGLOBAL loaded = ::LoadResource(owner, found);
    if (loaded == nullptr) {
        return false;
    }
    const void* bytes = ::LockResource(loaded);
    if (bytes == nullptr) {
        return false;
    }
    // A resource stays mapped as long as its module is loaded; there is nothing to release.
    return consumer(static_cast<const unsigned char*>(bytes), size);
}

}  // namespace Launcher
