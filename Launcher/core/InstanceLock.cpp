/*
 * Takes the single-instance lock through the platform's tryInstanceLock; when asked, it retries
 * every 50 ms for about 3000 ms while another process holds the lock.
 */
#include "core/InstanceLock.h"

#include <chrono>
#include <thread>

namespace Launcher {

namespace {

constexpr auto kRelaunchWait = std::chrono::milliseconds(3000);
constexpr auto kRelaunchPoll = std::chrono::milliseconds(50);

}  // namespace

std::unique_ptr<InstanceLock> acquireInstanceLock(bool waitForRelease) {
    bool heldElsewhere = false;
    std::unique_ptr<InstanceLock> lock = tryInstanceLock(heldElsewhere);
    if (lock != nullptr || !heldElsewhere || !waitForRelease) {
        return lock;
    }
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <= kRelaunchWait) {
        std::this_thread::sleep_for(kRelaunchPoll);
        lock = tryInstanceLock(heldElsewhere);
        // The wait ends on success, and also on a failure that is not contention; running out of
        // time leaves lock null.
        if (!heldElsewhere) {
            break;
        }
    }
    return lock;
}

}  // namespace Launcher
