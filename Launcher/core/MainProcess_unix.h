#pragma once

#include "core/WindowedMainProcess.h"

namespace Launcher {

// The Linux run object: the shared run object with the splash window, reporting file errors
// in the terms of the system's error numbers.
class CMainProcess_Unix : public WindowedMainProcess {
public:
    // `commandLine` is split in place and must outlive the object.
    explicit CMainProcess_Unix(wchar_t* commandLine);

    // Leaves out refused removals (EACCES, EPERM).
    void reportFileError(const char* where, int code, const char* desc) override;
};

}  // namespace Launcher
