#include <windows.h>

#include <string>

#include "ExaPatchApply.h"
#include "LibraryModule.h"
#include "PatchError.h"

namespace expapply {

void* openPatchLibraryModule() {
    // By full path beside the executable: a name alone would also be looked for in the
    // current folder and on PATH, where anyone could put a library of that name.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw PatchError(EXAPATCH_OPEN_FAILED,
                             "cannot find the program's folder: Windows error " +
                                 std::to_string(GetLastError()));
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    path += L"expapply.dll";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
