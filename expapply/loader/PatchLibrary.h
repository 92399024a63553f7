#pragma once

// The apply library reached the way the launcher reaches it: the library file is loaded from
// the executable's folder and the six entry points are bound by their exported names. The
// command-line apply tool and the tests use it, so they call exactly what the library exports, with
// the calling convention it declares.

#include "ExaPatchApply.h"

namespace expapply {

struct PatchLibrary {
    decltype(&ExaPatchApplyOpenFileArrayAsStreamW) openFileArrayAsStreamW = nullptr;
    decltype(&ExaPatchApplyOpen) open = nullptr;
    decltype(&ExaPatchApplySetBuffering) setBuffering = nullptr;
    decltype(&ExaPatchApplyDoEntireFile) doEntireFile = nullptr;
    decltype(&ExaPatchApplyClose) close = nullptr;
    decltype(&ExaPatchApplyCloseStream) closeStream = nullptr;
};

// Loads the library on first use and keeps it loaded. Throws PatchError (open failed) naming
// the file or the entry point that is missing.
const PatchLibrary& loadPatchLibrary();

}  // namespace expapply
