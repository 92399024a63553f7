#pragma once

#include "core/WindowedMainProcess.h"
#include "ui/LauncherWnd_win.h"

namespace Launcher {

// The Windows run object: the process layer of the launcher on Windows (single instance,
// elevation, relaunch, start-up additions, app loader checks and start).
class CMainProcess_Win : public WindowedMainProcess<CLauncherWnd> {
public:
    using WindowedMainProcess::WindowedMainProcess;
    ~CMainProcess_Win() override;

    int init() override;
    void trackExit(RESULT_CODE result) override;
    int probeWriteAccess(UPDATE target) override;
    void reportFileError(const char* where, int code, const char* desc) override;
    std::string checkUpdatePath(UPDATE target, const CVersionInfo& record,
                                const CUpdateINFO& manifest) override;
    // The named mutex "fLauncher made by Tovan Reld and since 2015" of the user's session. A
    // start whose first argument is a relaunch token waits up to 3000 ms for it.
    bool acquireSingleInstance() override;
    void releaseSingleInstance() override;
    RESULT_CODE checkGameRunning() override;
    RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) override;
    std::string readUrlConfigText() override;
    // Adds "Board", "Bios", "VideoController" and "OS" from the management queries.
    void fillDeviceRecord(EventRecord& record) override;

    // The thread's token is a member of the local Administrators group.
    static bool isAdministrator();
    // The installer marked this installation as new: the registry value "new_installed" of
    // Software\KAVO\<clientId>\<pathId> is exactly "ok".
    static bool isNewInstalled();

private:
    // The mutex handle while this process holds the single-instance mutex, else null.
    void* instanceMutex = nullptr;
};

}  // namespace Launcher
