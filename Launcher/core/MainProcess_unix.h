#pragma once

#include "core/WindowedMainProcess.h"

namespace Launcher {

// The Linux run object: the shared run object, reporting file errors in the terms of the
// system's error numbers. The entry point gives it its splash window.
class CMainProcess_Unix : public WindowedMainProcess {
public:
    using WindowedMainProcess::WindowedMainProcess;

    // Leaves out refused removals (EACCES, EPERM).
    void reportFileError(const char* where, int code, const char* desc) override;
};

}  // namespace Launcher
