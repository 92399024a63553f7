#pragma once

#include <atomic>

#include "ui/SplashState.h"

namespace Launcher {

// Drops, on the posting side, a progress message that repeats the per-mille value of the
// one posted before it. A transfer reports every chunk it receives; without this the
// window's queue would fill with messages that change nothing, and a full queue refuses
// the messages that matter (the result, the close). Any thread.
class PostedProgressFilter {
public:
    // True when a message with `fraction` is worth posting.
    bool admit(float fraction) {
        const int perMille = perMilleOf(fraction);
        return lastPosted.exchange(perMille) != perMille;
    }

private:
    // The window starts at 0, so a first 0.0 changes nothing either.
    std::atomic<int> lastPosted{0};
};

}  // namespace Launcher
