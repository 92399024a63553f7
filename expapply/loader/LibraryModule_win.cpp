#include <windows.h>

#include <string>

#include "ExaPatchApply.h"
#include "LibraryModule.h"
#include "PatchError.h"

namespace expapply {

void* openPatchLibraryModule() {
    // By name alone: the folder of the executable comes first in the search, like the
    // launcher's.
    HMODULE module = LoadLibraryW(L"expapply.dll");
    if (module == nullptr) {
        throw PatchError(EXAPATCH_OPEN_FAILED, "cannot load expapply.dll: Windows error " +
                                                   std::to_string(GetLastError()));
    }
    return module;
}

ExportedFunction findExport(void* module, const char* name) {
    // void (*)() is the one function type GCC lets any function pointer turn into silently.
    return reinterpret_cast<ExportedFunction>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace expapply
