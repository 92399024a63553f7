#include "core/EntryPoint.h"

#include "core/MainProcess.h"
#include "crypto/WarmUp.h"
#include "update/GameUpdateCheck.h"
#include "util/BackgroundTask.h"

namespace Launcher {

int runLauncher(MainProcess& process, const std::function<int()>& runWindow) {
    // The last telemetry has been sent by the time the process leaves, and nothing is left
    // for libcrypto to clean.
    Crypto::keepTablesAtExit();
    // The first signature check comes right after the settings are read.
    const BackgroundTask cryptoWarmUp(&Crypto::warmUp);
    process.getArguments();
    if (process.isCheckUpdateAppGame()) {
        // No lock and no window: a caller may ask while a launcher window runs.
        return runGameUpdateCheck([&process] { return process.awake(); }) == SUCCESS ? 0 : 1;
    }
    const int refused = process.init();
    if (refused != 0) {
        return refused;
    }
    return runWindow();
}

}  // namespace Launcher
