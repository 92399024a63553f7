#pragma once

#include "core/WindowedMainProcess.h"

namespace Launcher {

// The Windows run object: the shared run object with the launcher window, reporting file
// errors in the terms of the system's error codes and texts.
class CMainProcess_Win : public WindowedMainProcess {
public:
    // `commandLine` is split in place and must outlive the object.
    explicit CMainProcess_Win(wchar_t* commandLine);

    // Leaves out refused removals (ERROR_ACCESS_DENIED) and hands the error text on as UTF-8.
    void reportFileError(const char* where, int code, const char* desc) override;
};

}  // namespace Launcher
