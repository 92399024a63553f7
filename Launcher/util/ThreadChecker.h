#pragma once

#include <atomic>
#include <thread>

// A debug-build check of what the headers say about threads ("User-interface thread: ..."):
// an object keeps a ThreadChecker, binds it to the thread that first calls a checked method,
// and every later checked call must come from that same thread. A call from another thread
// reports itself through the failure handler (by default: a line on standard error, then
// abort), so the mistake stops the debug build and the tests where it was made. In a build
// with NDEBUG the checker is empty and the check compiles to nothing.
//
//     THREAD_CHECKER(uiThread);                              // a member
//     void Window::run() { CHECK_CALLED_ON_THREAD(uiThread); ... }
namespace _Util {

class ThreadChecker {
public:
    // Called with the name of the checker, the file and the line of the failed check. It may
    // return (a test's hook); the call then goes on.
    using FailureHandler = void (*)(const char* checker, const char* file, int line);

    // Binds to the calling thread on the first call; afterwards whether the caller is that
    // thread. Any thread.
    bool calledOnBoundThread();
    // The check itself: reports a call from another thread to the failure handler.
    void check(const char* checker, const char* file, int line);
    // Unbinds, so the next checked call binds again (an object handed to another thread).
    void detach();

    // Replaces the failure handler of every checker; null puts the default back. Returns the
    // one it replaces. Set it before threads check.
    static FailureHandler setFailureHandler(FailureHandler handler);

private:
    std::atomic<std::thread::id> bound_{};
};

}  // namespace _Util

#ifdef NDEBUG
#define THREAD_CHECKER(name) static_assert(true, "")
#define CHECK_CALLED_ON_THREAD(name) static_cast<void>(0)
#define DETACH_FROM_THREAD(name) static_cast<void>(0)
#else
#define THREAD_CHECKER(name) ::_Util::ThreadChecker name
#define CHECK_CALLED_ON_THREAD(name) (name).check(#name, __FILE__, __LINE__)
#define DETACH_FROM_THREAD(name) (name).detach()
#endif
