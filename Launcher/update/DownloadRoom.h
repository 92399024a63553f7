#pragma once

#include <string>

#include "update/UpdateInfo.h"
#include "util/ResultCode.h"

namespace Launcher {

// Makes sure the download folder's volume can take the item and what is made of it: more than
// twice the item's size must be free there, counting what its local file or part file already
// holds of it. Files left by earlier runs that cannot be the item (larger than its declared
// size) are removed first; a part file is also removed when the room is too small even with
// its bytes, so that the launcher's unfinished download does not keep the player's disk full.
// NOT_ENOUGH_DISK_FREE_SPACE (logged "Not Enough space ...") when the room is too small.
RESULT_CODE makeRoomForItem(const CUpdateINFO::Item& item, const std::wstring& localFile);

}  // namespace Launcher
