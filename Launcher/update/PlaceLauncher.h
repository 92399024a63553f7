#pragma once

#include "util/ResultCode.h"

namespace Launcher {

// First update step: makes the running executable the launcher folder's "launcher.exe"
// (renaming or copying it there) and, for an installation under the program-files folder
// that still carries "patchw32.dll", prepares the per-user copy in userDataDirectory's
// "bin" folder. NEED_RERUN_IN_APPDATA asks for a restart from that copy; NEED_RERUN (when
// the launcher folder refuses writing) for an elevated restart.
RESULT_CODE placeLauncher();

}  // namespace Launcher
