#pragma once

#include "core/HeadlessMainProcess.h"

namespace Launcher {

// The Windows run object.
class CMainProcess_Win : public HeadlessMainProcess {
public:
    using HeadlessMainProcess::HeadlessMainProcess;

    bool acquireSingleInstance() override;
    void releaseSingleInstance() override;
    RESULT_CODE checkGameRunning() override;
    RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) override;
    std::string readUrlConfigText() override;
};

}  // namespace Launcher
