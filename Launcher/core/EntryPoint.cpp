#include "core/EntryPoint.h"

#include "core/MainProcess.h"
#include "update/GameUpdateCheck.h"

namespace Launcher {

int runLauncher(MainProcess& process, const std::function<int()>& runWindow) {
    process.getArguments();
    if (process.isCheckUpdateAppGame()) {
        // No lock, no threads, no window: a caller may ask while a launcher window runs.
        return runGameUpdateCheck([&process] { return process.awake(); }) == SUCCESS ? 0 : 1;
    }
    const int refused = process.init();
    if (refused != 0) {
        return refused;
    }
    return runWindow();
}

}  // namespace Launcher
