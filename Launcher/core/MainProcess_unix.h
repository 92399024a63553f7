#pragma once

#include "core/HeadlessMainProcess.h"

namespace Launcher {

// The Linux run object.
class CMainProcess_Unix : public HeadlessMainProcess {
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
