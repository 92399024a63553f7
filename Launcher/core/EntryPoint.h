#pragma once

#include <functional>

namespace Launcher {

class MainProcess;

// What both entry points do once the run object exists: choose the check mode or start the
// run and its window (`runWindow`). Returns the process exit code.
int runLauncher(MainProcess& process, const std::function<int()>& runWindow);

}  // namespace Launcher
