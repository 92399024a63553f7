#pragma once

#include <chrono>

#include "util/ResultCode.h"

namespace Launcher {

// Every image transfer of one refresh ends by then, finished or abandoned: a server that sends
// an image for ever, or a trickle of it, cannot hold the update.
inline constexpr std::chrono::milliseconds kImageRefreshDeadline{30000};

// Update step 3: refreshes the images the window and the game show (only changed ones are
// transferred) and stores the game's routes document from the portal. Failures keep the
// files of earlier runs and never fail the sequence: the result is always SUCCESS.
// An image is stored only when it is a picture within the picture limits and, while documents
// are signed, the one the signed URL configuration pins; an unpinned one is not fetched.
RESULT_CODE requestInGameResources(std::chrono::milliseconds imageDeadline = kImageRefreshDeadline);

}  // namespace Launcher
