/*
 * Loads the apply library and binds its six entry points by exported name into a PatchLibrary of
 * typed function pointers. The first missing export throws PatchError, so a returned library
 * always has every slot filled. The result lives in a function-local static, so loading happens
 * once. If the first call throws, the static stays unbuilt and the next call tries again.
 */
#include "PatchLibrary.h"

#include <string>

#include "LibraryModule.h"
#include "PatchError.h"

namespace expapply {
namespace {

template <typename Function>
void bind(void* module, const char* name, Function& slot) {
    ExportedFunction found = findExport(module, name);
    if (found == nullptr) {
        throw PatchError(EXAPATCH_OPEN_FAILED,
                         std::string("the apply library does not export ") + name);
    }
    slot = reinterpret_cast<Function>(found);
}

PatchLibrary bindAll() {
    void* module = openPatchLibraryModule();
    PatchLibrary library;
    bind(module, "ExaPatchApplyOpenFileArrayAsStreamW", library.openFileArrayAsStreamW);
    bind(module, "ExaPatchApplyOpen", library.open);
    bind(module, "ExaPatchApplySetBuffering", library.setBuffering);
    bind(module, "ExaPatchApplyDoEntireFile", library.doEntireFile);
    bind(module, "ExaPatchApplyClose", library.close);
    bind(module, "ExaPatchApplyCloseStream", library.closeStream);
    return library;
}

}  // namespace

const PatchLibrary& loadPatchLibrary() {
    static const PatchLibrary library = bindAll();
    return library;
}

}  // namespace expapply
