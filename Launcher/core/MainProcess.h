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
// virtual operations that the platform classes implement.
class MainProcess : public _Util::CCancelObj::Pool, public RunHost {
public:
    MainProcess();
    ~MainProcess() override;

    // The run of this process; set by the constructor, cleared by the destructor.
    static MainProcess* instance;

    virtual void trackExit(RESULT_CODE result);
    virtual RESULT_CODE awake();
    virtual int init();
    bool isWriteDenied(UPDATE target) override;
    virtual int probeWriteAccess(UPDATE target);
    virtual void postResult(RESULT_CODE result) = 0;
    virtual RESULT_CODE onFinished(RESULT_CODE result);
    void postProgress(float fraction) override = 0;
    virtual void onTargetUpdated(UPDATE target);
    virtual void onAllUpdated();
    virtual void reportFileError(const char* where, int code, const char* desc);
    void postReloadBackground() override;
    std::string checkUpdatePath(UPDATE target, const CVersionInfo& record,
                                const CUpdateINFO& manifest) override;
    virtual bool acquireSingleInstance() = 0;
    virtual void releaseSingleInstance() = 0;
    void setBusyAnimation(bool on) override = 0;
    virtual void showMessage(const std::wstring& caption, const std::wstring& text) = 0;
    virtual void showError(const std::wstring& text);
    virtual void showFatalError(RESULT_CODE result);
    virtual void postClose() = 0;
    virtual const std::vector<std::wstring>& getArguments() = 0;
    virtual RESULT_CODE checkGameRunning() = 0;
    virtual RESULT_CODE onLaunchedFromLoader();
    virtual RESULT_CODE relaunch(const std::vector<std::wstring>& arguments) = 0;
    virtual RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) = 0;
    virtual RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) = 0;
    virtual RESULT_CODE runApp();
    virtual RESULT_CODE loadConfig();
    std::string readUrlConfigText() override;
    void setLaunchEnv(const std::wstring& name, const std::wstring& value) override;
    virtual void fillDeviceRecord(EventRecord& record);
    virtual bool isCheckUpdateAppGame();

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
