#pragma once

#include "core/HeadlessWindow.h"
#include "core/WindowedMainProcess.h"

namespace Launcher {

// The Windows run object.
class CMainProcess_Win : public WindowedMainProcess<HeadlessWindow> {
public:
    using WindowedMainProcess::WindowedMainProcess;

    bool acquireSingleInstance() override;
    void releaseSingleInstance() override;
    RESULT_CODE checkGameRunning() override;
    RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) override;
    std::string readUrlConfigText() override;
};

}  // namespace Launcher
