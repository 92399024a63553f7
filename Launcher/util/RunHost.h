#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "util/UpdateTarget.h"

namespace Launcher {

class CVersionInfo;
class CUpdateINFO;

// What the lower layers (downloads, extraction, configuration, the update procedure, the
// log) need from the run that drives them. The run object of the launcher core implements
// it; the lower layers reach it through `current()` without depending on the core, and keep
// working when no run exists (tests, the check mode before a run object is made).
class RunHost {
public:
    RunHost();
    virtual ~RunHost();
    RunHost(const RunHost&) = delete;
    RunHost& operator=(const RunHost&) = delete;

    // The run of this process, or null. Set before any thread starts, cleared at destruction.
    static RunHost* current();

    // Any thread: the fraction 0.0 to 1.0 of the current target's progress.
    virtual void postProgress(float fraction) = 0;
    // Any thread: whether the folder of the target refuses new files.
    virtual bool isWriteDenied(UPDATE target) = 0;
    // Worker thread: extra environment for the app loader; an empty value removes the name.
    virtual void setLaunchEnv(const std::wstring& name, const std::wstring& value) = 0;
    // Worker thread: busy dots while the user waits for the portal.
    virtual void setBusyAnimation(bool on) = 0;
    // Worker thread: a new background picture has been stored.
    virtual void postReloadBackground() = 0;
    // Any thread: the URL configuration document compiled into (or beside) the program.
    virtual std::string readUrlConfigText() = 0;
    // Worker thread. A test's seam: an answer replaces the update procedure's own checks of the
    // installed target (why it cannot be trusted; empty when it is usable). None, the
    // default and the launcher's, lets the procedure make them.
    virtual std::optional<std::string> checkUpdatePath(UPDATE target, const CVersionInfo& record,
                                                       const CUpdateINFO& manifest);
    // Worker thread: the target's files were replaced in this run.
    virtual void markUpdated(UPDATE target) = 0;
    // Any thread: this process is a launcher started again by one that replaced its files or
    // wanted more rights (the relaunch token as its first argument). The default: false.
    virtual bool isRelaunch();

    // Set once by the user-interface thread when the user cancels.
    std::atomic<bool> cancelRequested{false};

private:
    static RunHost* instance_;
};

// True when a run exists and its user asked to cancel. Any thread.
bool isCancelRequested();

}  // namespace Launcher
