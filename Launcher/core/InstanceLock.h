#pragma once

#include <memory>

namespace Launcher {

// The launcher's single-instance lock: one launcher of a user runs at a time (on Linux, one
// per launcher folder). It is held for as long as the object lives; destroying it releases
// the lock, and the system releases it when the process ends. Programs the launcher starts
// never inherit it.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

protected:
    InstanceLock() = default;
};

// One attempt that never waits. Null when the lock is not taken: `heldElsewhere` is then
// true when another process holds it, false when it could not be made at all.
std::unique_ptr<InstanceLock> tryInstanceLock(bool& heldElsewhere);

// Takes the lock. When another process holds it and `waitForRelease` is set (a relaunched
// launcher waiting for the one that started it), tries again every 50 ms for up to
// 3000 ms. Null when the lock was not taken.
std::unique_ptr<InstanceLock> acquireInstanceLock(bool waitForRelease);

}  // namespace Launcher
