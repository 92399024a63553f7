#pragma once

#include <string>

#include "util/ResultCode.h"

namespace Launcher {

// Applies the difference file at `patchFile` to the files of `targetDirectory` through the
// patch library, reporting progress to the run and stopping on a user cancel. Blocks; update
// worker thread.
RESULT_CODE applyRTP(const std::wstring& patchFile, const std::wstring& targetDirectory);

}  // namespace Launcher
