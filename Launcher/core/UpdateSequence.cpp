#include <functional>

#include "config/Config.h"
#include "config/URLConfigRefresh.h"
#include "config/UserFolders.h"
#include "core/MainProcess.h"
#include "fs/FileOperations.h"
#include "log/Log.h"
#include "update/AirDescriptor.h"
#include "update/GameRepair.h"
#include "update/InGameResources.h"
#include "update/ManifestLoader.h"
#include "update/PlaceLauncher.h"
#include "update/UpdateProcedure.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// "CF_LAUNCH_FROM_LOADER" is read once per process and then removed, so processes started
// later (the app loader, a relaunched launcher) do not inherit it.
bool launchedFromLoader() {
    static const bool fromLoader = [] {
        if (GetEnvVar(L"CF_LAUNCH_FROM_LOADER").empty()) {
            return false;
        }
        SetEnvVar(L"CF_LAUNCH_FROM_LOADER", L"");
        return true;
    }();
    return fromLoader;
}

}  // namespace

RESULT_CODE MainProcess::runUpdateSequence() {
    const bool fromLoader = launchedFromLoader();
    Log("is executed from app loader : %s", fromLoader ? "true" : "false");
    if (fromLoader) {
        onLaunchedFromLoader();
    } else {
        const RESULT_CODE running = checkGameRunning();
        if (running != SUCCESS) {
            return running;
        }
    }

    const std::function<RESULT_CODE()> steps[] = {
        [] { return placeLauncher(); },
        [] {
            // The manifests download while the resources and the launcher are handled.
            return URLConfig::refreshUrlConfig(startManifestLoaders);
        },
        [] { return requestInGameResources(); },
        [] { return updateTargetStep(launcher); },
        [] { return Config::getInstance().validateIdentifiers(); },
        [] { return updateTargetStep(app_loader); },
        [] { return updateTargetStep(app_game); },
        // Before the app loader starts the game: its files as the release has them.
        [] { return repairSuspectGameFiles(); },
    };
    RESULT_CODE result = SUCCESS;
    for (const auto& step : steps) {
        result = step();
        if (result == SUCCESS && isCancelRequested()) {
            result = USERCANCELED;
        }
        if (result != SUCCESS) {
            break;
        }
    }
    if (result == SUCCESS) {
        removePath(tempDirectory());
        postProgress(1.0f);
        onAllUpdated();
        updateAirDescriptor();
    }
    // A loader still downloading a manifest nobody asked for stops here.
    cancelAll();
    clearLoaders();
    return result;
}

}  // namespace Launcher
