#pragma once

#include "core/WindowedMainProcess.h"

namespace Launcher {

// The Windows run object: the shared run object, reporting file errors in the terms of the
// system's error codes and texts. The entry point gives it its launcher window.
class CMainProcess_Win : public WindowedMainProcess {
public:
    using WindowedMainProcess::WindowedMainProcess;

    // Leaves out refused removals (ERROR_ACCESS_DENIED) and hands the error text on as UTF-8.
    void reportFileError(const char* where, int code, const char* desc) override;
};

}  // namespace Launcher
