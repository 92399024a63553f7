#pragma once

#include "core/WindowedMainProcess.h"
#include "ui/SplashWindow_unix.h"

namespace Launcher {

// The Linux run object: the process layer of the launcher on Linux (single instance,
// elevation, relaunch, start-up additions, app loader checks and start).
class CMainProcess_Unix : public WindowedMainProcess<SplashWindow> {
public:
    using WindowedMainProcess::WindowedMainProcess;
    ~CMainProcess_Unix() override;

    int init() override;
    void trackExit(RESULT_CODE result) override;
    int probeWriteAccess(UPDATE target) override;
    void reportFileError(const char* where, int code, const char* desc) override;
    std::string checkUpdatePath(UPDATE target, const CVersionInfo& record,
                                const CUpdateINFO& manifest) override;
    // An exclusive lock on a file named after the single-instance name and the launcher
    // folder, in a folder of the user's own (see `instanceLockFolder`). A start whose first
    // argument is a relaunch token waits up to 3000 ms for it.
    bool acquireSingleInstance() override;
    void releaseSingleInstance() override;
    RESULT_CODE checkGameRunning() override;
    RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) override;
    std::string readUrlConfigText() override;
    // Adds "Board", "Bios", "VideoController" and "OS" from the system's inventory.
    void fillDeviceRecord(EventRecord& record) override;

    // The effective user is root.
    static bool isAdministrator();
    // The installer marked this installation as new: the registry value "new_installed" of
    // Software\KAVO\<clientId>\<pathId> is exactly "ok".
    static bool isNewInstalled();
    // The lock file of the single-instance name for this launcher folder; "" when the user
    // has no folder fit for it.
    static std::string instanceLockPath();
    static std::string instanceLockPath(const std::string& launcherFolder);
    // Where the user's lock files live, whatever the environment says: the system's runtime
    // folder of the user (/run/user/<uid>), else /tmp/<name>-<uid>, else the home folder of
    // the password database; each only when it is a real folder of the user's that no one
    // else can write. "" when none is.
    static std::string instanceLockFolder();

private:
    // The open lock file while this process holds the single-instance lock, else -1.
    int instanceMutex = -1;
};

}  // namespace Launcher
