#include "update/InterruptedWrites.h"

#include <string>
#include <vector>

#include "config/UserFolders.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "patch/RTPatch.h"
#include "update/UnfinishedUpdate.h"
#include "util/FileReplace.h"
#include "util/Text.h"

namespace Launcher {

void sweepInterruptedWrites() {
    const std::vector<std::wstring> replaced{Utf8ToWide(kReplaceTemporarySuffix)};
    const std::vector<std::wstring> any{Utf8ToWide(kReplaceTemporarySuffix), kPatchTemporarySuffix};
    // The launcher patches its own files in its folder, beside the other targets' folders.
    sweepTemporaries(launcherDirectory(), any, false);
    sweepTemporaries(storageDirectory(), replaced, false);
    sweepTemporaries(configDirectory(), replaced, false);
    sweepTemporaries(resourceDirectory(), replaced, false);
    // The app loader is small; its descriptor lies two folders down.
    sweepTemporaries(appLoaderDirectory(), any, true);
    // The game is large: searched whole only when a kill cut its update short.
    sweepTemporaries(gameDirectory(), any, isUpdateUnfinished(app_game));
}

}  // namespace Launcher
