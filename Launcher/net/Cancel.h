#pragma once

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace _Util {

// The set of live objects of one kind, guarded by one lock that also covers every visit.
template <typename T>
class TInstancePool {
public:
    void insert(T* instance) {
        std::lock_guard<std::mutex> guard(lock);
        instances.insert(instance);
    }

    void erase(T* instance) {
        std::lock_guard<std::mutex> guard(lock);
        instances.erase(instance);
    }

    // Runs `action` on every registered instance while holding the lock, so no instance can
    // finish unregistering (and start tearing itself down) in the middle of the visit.
    // `action` must not register or unregister instances: the lock is not recursive.
    template <typename Action>
    void forEach(Action&& action) {
        std::lock_guard<std::mutex> guard(lock);
        for (T* instance : instances) {
            action(instance);
        }
    }

private:
    std::mutex lock;
    std::unordered_set<T*> instances;
};

// A token for work that another thread may need to interrupt (a transfer in flight). It is
// registered with its pool (when it has one) for as long as it is fully built: the most
// derived class calls `enroll` at the end of its constructor and `unregister` at the start of
// its destructor. `cancelAll` runs on another thread at any moment and calls `onCancel`
// through the object's virtual table, which must not be half built or half torn down then.
class CCancelObj {
public:
    class Pool;

    // Remembers the pool (may be null); registration waits for `enroll`.
    explicit CCancelObj(Pool* pool);
    virtual ~CCancelObj();
    CCancelObj(const CCancelObj&) = delete;
    CCancelObj& operator=(const CCancelObj&) = delete;

    // How the derived work interrupts itself. Called under the pool's lock: it must not
    // create or destroy tokens.
    virtual void onCancel() = 0;

    bool isCanceled() const { return cancelled.load(); }
    // Cancelled by the pool's `cancelAll`, not by the work giving up on its own.
    bool isCancelledByPool() const { return cancelledByPool.load(); }

protected:
    // Marks this token cancelled; it stays cancelled for the rest of its life.
    void markCanceled() { cancelled.store(true); }
    // Joins the pool (once); a token without a pool stays out of reach of `cancelAll`.
    void enroll();
    // Leaves the pool (once), before anything `onCancel` uses is released. The base
    // destructor calls it too, but base destructors run last.
    void unregister();

private:
    Pool* pool;
    bool enrolled = false;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> cancelledByPool{false};
};

// The one pool of a process (the main process derives from it): cancels every live token.
class CCancelObj::Pool : public TInstancePool<CCancelObj> {
public:
    // Marks every live token cancelled and lets each interrupt its work, all under the lock.
    virtual void cancelAll();

protected:
    // Only the run object that derives from the pool is ever destroyed, never through a
    // pointer to the pool, so `cancelAll` stays the pool's only virtual operation.
    ~Pool() = default;
};

}  // namespace _Util
