#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "net/Cancel.h"
#include "util/RunHost.h"

namespace NetTest {

// The run as the download layer sees it: the cancellation pool and the progress receiver.
class FakeRun : public Launcher::RunHost, public _Util::CCancelObj::Pool {
public:
    void postProgress(float fraction) override {
        std::lock_guard<std::mutex> guard(mutex_);
        progress_.push_back(fraction);
    }
    bool isWriteDenied(Launcher::UPDATE) override { return false; }
    void setLaunchEnv(const std::wstring&, const std::wstring&) override {}
    void setBusyAnimation(bool) override {}
    void postReloadBackground() override {}
    std::string readUrlConfigText() override { return {}; }
    std::string checkUpdatePath(Launcher::UPDATE, const Launcher::CVersionInfo&,
                                const Launcher::CUpdateINFO&) override {
        return {};
    }
    void markUpdated(Launcher::UPDATE) override {}

    // What the user's cancel does: the flag first, then every transfer.
    void cancelByUser() {
        cancelRequested = true;
        cancelAll();
    }

    std::vector<float> progress() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return progress_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> progress_;
};

}  // namespace NetTest
