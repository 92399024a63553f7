#include "core/EntryPoint.h"

#include <memory>

#include "core/InstanceLock.h"
#include "core/MainProcess.h"
#include "crypto/WarmUp.h"
#include "update/GameRepair.h"
#include "update/GameUpdateCheck.h"
#include "update/GameVerification.h"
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
    if (process.isVerifyAppGame()) {
        // Reads the game's files and changes nothing: no lock and no window either.
        return runGameVerification([&process] { return process.awake(); }) == SUCCESS ? 0 : 1;
    }
    if (process.isRepairAppGame()) {
        // Writes the game's files: as a normal run, no second launcher may write them at once.
        const std::unique_ptr<InstanceLock> lock = acquireInstanceLock(false);
        return runGameRepair([&process] { return process.awake(); }, lock != nullptr) == SUCCESS
                   ? 0
                   : 1;
    }
    const int refused = process.init();
    if (refused != 0) {
        return refused;
    }
    return runWindow();
}

}  // namespace Launcher
