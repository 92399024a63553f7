#include "patch/RTPatch.h"

namespace Launcher {

// PLACEHOLDER until the patch-library binding exists; that binding replaces this file. It
// reports the library as unusable, so no difference file is ever claimed as applied.
RESULT_CODE applyRTP(const std::wstring&, const std::wstring&) {
    return CANT_USE_PATCHLIB;
}

}  // namespace Launcher
