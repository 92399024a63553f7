#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/InstanceLock.h"
#include "core/MainProcess.h"
#include "core/RunWindow.h"

namespace Launcher {

// The launcher program's run object on every platform: the posted messages go to the run's
// window, the command line is split once, and the process layer (single instance, elevation,
// relaunch, start-up additions, app loader start) goes through `InstanceLock` and
// `ProcessLayer`, whose platform parts live in their `_win`/`_unix` files. The platform
// classes (`CMainProcess_Win`, `CMainProcess_Unix`) add only what the system's error codes
// and texts make different.
class WindowedMainProcess : public MainProcess {
public:
    // `commandLine` is split in place and must outlive the object; `makeWindow` makes the
    // window of the run.
    WindowedMainProcess(wchar_t* commandLine, const RunWindowFactory& makeWindow);
    ~WindowedMainProcess() override;

    // User-interface thread: the window's life; returns the exit code. The run is stopped
    // afterwards in every case, also when no window could be made: the threads started at
    // start-up (telemetry sender, device report) are joined before the process ends.
    int run();

    // `MainProcess::init`, then the platform additions (new-install variable, patch library
    // probe, running mode and update paths in the log, sweep of files left for deletion).
    int init() override;
    // Also sweeps the files left for deletion, on every call.
    void trackExit(RESULT_CODE result) override;
    // 2 for an administrator, 1 when the target's folder refuses a probe file, else 0.
    int probeWriteAccess(UPDATE target) override;
    // The single-instance lock; a start whose first argument is a relaunch token waits up to
    // 3000 ms for it.
    bool acquireSingleInstance() override;
    void releaseSingleInstance() override;
    // RUNNING_GAME while "ZOzar.exe" of the app loader folder runs.
    RESULT_CODE checkGameRunning() override;
    // Elevated when a folder of the launcher, the app loader or the game refuses writing.
    RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) override;
    RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) override;
    // The compiled-in URL configuration.
    std::string readUrlConfigText() override;
    // Adds "Board", "Bios", "VideoController" and "OS" from the system's inventory.
    void fillDeviceRecord(EventRecord& record) override;

    void postResult(RESULT_CODE result) override;
    void postProgress(float fraction) override;
    void postClose() override;
    void postReloadBackground() override;
    void setBusyAnimation(bool on) override;
    void showMessage(const std::wstring& caption, const std::wstring& text) override;
    const std::vector<std::wstring>& getArguments() override;
    // The first argument is a relaunch token.
    bool isRelaunch() override;

private:
    // After `getArguments`, reads as the first argument only (the split ends it there), which
    // is what the single-instance lock looks at.
    wchar_t* commandLine;
    std::unique_ptr<RunWindow> window;
    std::vector<std::wstring> arguments;
    bool argumentsSplit = false;
    // Held from `acquireSingleInstance` to `releaseSingleInstance` (or the end of the object).
    std::unique_ptr<InstanceLock> instanceMutex;
};

}  // namespace Launcher
