#pragma once

#include <optional>
#include <string>

#include "net/Cancel.h"
#include "util/RunHost.h"

namespace LauncherTest {

// A run that asks nothing of anybody: progress goes nowhere, every folder takes new files,
// there is no compiled-in URL document and every installed target is usable. Test and
// benchmark runs derive from it and override only what they watch.
class IdleRunHost : public Launcher::RunHost {
public:
    void postProgress(float) override {}
    bool isWriteDenied(Launcher::UPDATE) override { return false; }
    void setLaunchEnv(const std::wstring&, const std::wstring&) override {}
    void setBusyAnimation(bool) override {}
    void postReloadBackground() override {}
    std::string readUrlConfigText() override { return {}; }
    // Every installed target is usable.
    std::optional<std::string> checkUpdatePath(Launcher::UPDATE, const Launcher::CVersionInfo&,
                                               const Launcher::CUpdateINFO&) override {
        return std::string();
    }
    void markUpdated(Launcher::UPDATE) override {}
};

// The same run with the cancellation pool that downloads join, as the run object has it.
class IdleDownloadRun : public IdleRunHost, public _Util::CCancelObj::Pool {
public:
    // What the user's cancel does: the flag first, then every transfer.
    void cancelByUser() {
        cancelRequested = true;
        cancelAll();
    }
};

}  // namespace LauncherTest
