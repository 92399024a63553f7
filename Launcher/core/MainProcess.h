#pragma once

#include <list>
#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "net/Cancel.h"
#include "util/ResultCode.h"
#include "util/RunHost.h"
#include "util/UpdateTarget.h"

namespace Launcher {

class EventRecord;

// One launcher run: start-up, the update sequence on the worker thread, the handling of its
// result, and the orderly stop of every thread. All operating-system work goes through the
// virtual operations, which the launcher's run object (`WindowedMainProcess`) implements.
class MainProcess : public _Util::CCancelObj::Pool, public RunHost {
public:
    MainProcess();
    ~MainProcess() override;

    // Start-up (user-interface thread): the lock, `awake`, telemetry, "launcher.start", the
    // device report and the file observers, once; 0 to go on, 1 when the start is refused.
    virtual int init();
    // Start-up (user-interface thread; the check mode too): configuration, file log and URL
    // configuration, once; SUCCESS or why the launcher cannot run.
    virtual RESULT_CODE awake();
    // User-interface thread: enqueues "launcher.exit" with the final result, once.
    virtual void trackExit(RESULT_CODE result);
    // Any thread: `probeWriteAccess` of the target is 1.
    bool isWriteDenied(UPDATE target) override;
    // Any thread: 2 for an administrator, 1 when the target's folder refuses new files, else
    // 0 (the base: 0).
    virtual int probeWriteAccess(UPDATE target);
    // Worker thread: hands the sequence's final result to the user-interface thread.
    virtual void postResult(RESULT_CODE result) = 0;
    // User-interface thread: acts on the worker's result (starts the app loader or a new
    // launcher) and returns the run's final result.
    virtual RESULT_CODE onFinished(RESULT_CODE result);
    // Any thread: the current target's progress, 0.0 to 1.0, for the window.
    void postProgress(float fraction) override = 0;
    // Worker thread: called once the target's files were replaced (the base does nothing).
    virtual void onTargetUpdated(UPDATE target);
    // Worker thread: called once every target is up to date (the base does nothing).
    virtual void onAllUpdated();
    // Any thread that touched a file: a failed file operation, enqueued as an event.
    virtual void reportFileError(const char* where, int code, const char* desc);
    // Worker thread: a new background picture was stored (the base does nothing).
    void postReloadBackground() override;
    // User-interface thread, at start-up: takes the single-instance lock; false when another
    // launcher holds it.
    virtual bool acquireSingleInstance() = 0;
    // User-interface thread: releases the lock (before a relaunch, and when the run stops).
    virtual void releaseSingleInstance() = 0;
    // Any thread: starts or stops the busy dots of the window.
    void setBusyAnimation(bool on) override = 0;
    // User-interface thread: a modal message box.
    virtual void showMessage(const std::wstring& caption, const std::wstring& text) = 0;
    // User-interface thread: the message box captioned "Error".
    virtual void showError(const std::wstring& text);
    // User-interface thread: "Fatal error <name>" (and the run identifier) unless the result
    // is a quiet one.
    virtual void showFatalError(RESULT_CODE result);
    // Any thread: asks the window to close.
    virtual void postClose() = 0;
    // User-interface thread: the command-line arguments, split once.
    virtual const std::vector<std::wstring>& getArguments() = 0;
    // Worker thread: RUNNING_GAME while the app loader runs, else SUCCESS.
    virtual RESULT_CODE checkGameRunning() = 0;
    // Worker thread: called instead of `checkGameRunning` when the app loader started this
    // launcher; its result is ignored.
    virtual RESULT_CODE onLaunchedFromLoader();
    // User-interface thread: starts the launcher again with the arguments.
    virtual RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) = 0;
    // User-interface thread: starts the launcher of the per-user "bin" folder.
    virtual RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) = 0;
    // User-interface thread: starts the app loader with the arguments.
    virtual RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) = 0;
    // User-interface thread: the app loader's arguments and environment, then `runAppLoader`.
    virtual RESULT_CODE runApp();
    // Start-up (user-interface thread, from `awake`): the launcher configuration.
    virtual RESULT_CODE loadConfig();
    // Any thread: the URL configuration document (the base: "url_config.json" beside the
    // launcher).
    std::string readUrlConfigText() override;
    // Start-up and worker thread: extra environment for the app loader; an empty value
    // removes the name.
    void setLaunchEnv(const std::wstring& name, const std::wstring& value) override;
    // Device-report thread: adds the platform's fields to the "DEVICE" event (the base adds
    // none).
    virtual void fillDeviceRecord(EventRecord& record);
    // User-interface thread: any argument is "checkUpdateAppGame" (letter case ignored).
    virtual bool isCheckUpdateAppGame();
    // User-interface thread: any argument is "verifyAppGame" (letter case ignored).
    virtual bool isVerifyAppGame();
    // User-interface thread: any argument is "repairAppGame" (letter case ignored).
    virtual bool isRepairAppGame();

    // Worker thread: the target's files were replaced during this run.
    void markUpdated(UPDATE target) override;

    // User-interface thread, from the window's destroy handler: ends the run in order.
    void stop();

    // User-interface thread, on the finished message: acts on the worker's result.
    void handleResult(RESULT_CODE result);

    // User-interface thread, from the window's creation handler.
    void startWorker();

protected:
    // Worker thread: the whole update sequence; returns its final result.
    RESULT_CODE runUpdateSequence();
    // User-interface thread: any argument is `word` (letter case ignored).
    bool hasArgument(const char* word);

    std::map<std::wstring, std::wstring> launchEnv;
    std::unordered_set<int> updatedTargets;
    std::list<std::thread> auxThreads;
    std::thread worker;
    bool stopping = false;
    bool initialized = false;
    bool exitTracked = false;
    bool awakeDone = false;
    RESULT_CODE awakeResult = SUCCESS;
};

}  // namespace Launcher
