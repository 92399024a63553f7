#pragma once

#include <mutex>
#include <vector>

#include "support/IdleRunHost.h"

namespace NetTest {

// The run as the download layer sees it: the cancellation pool and the progress receiver.
class FakeRun : public LauncherTest::IdleDownloadRun {
public:
    void postProgress(float fraction) override {
        std::lock_guard<std::mutex> guard(mutex_);
        progress_.push_back(fraction);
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
