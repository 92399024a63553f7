#pragma once

#include "util/ResultCode.h"

namespace Launcher {

// Update step 3: refreshes the images the window and the game show (only changed ones are
// transferred) and stores the game's routes document from the portal. Failures keep the
// files of earlier runs and never fail the sequence: the result is always SUCCESS.
RESULT_CODE requestInGameResources();

}  // namespace Launcher
