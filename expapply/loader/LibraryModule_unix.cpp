#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "ExaPatchApply.h"
#include "LibraryModule.h"
#include "PatchError.h"

namespace expapply {

void* openPatchLibraryModule() {
    // Beside the executable, which is what the launcher's $ORIGIN run path means. Spelled out
    // because ASan's dlopen interceptor makes the search use its own run path, not ours.
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path file = self.parent_path() / "libexpapply.so";
    void* module = error ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        throw PatchError(EXAPATCH_OPEN_FAILED,
                         "cannot load " + file.string() + ": " +
                             (error ? error.message() : std::string(dlerror())));
    }
    return module;
}

ExportedFunction findExport(void* module, const char* name) {
    return reinterpret_cast<ExportedFunction>(dlsym(module, name));
}

}  // namespace expapply
