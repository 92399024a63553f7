/*
 * Keeps each checker's bound thread as an atomic thread id, where the default-constructed id means
 * unbound, so the first check binds it and detach unbinds it. A mismatch goes to one handler
 * shared by every checker, held atomically so setFailureHandler can swap it and a null argument
 * restores reportAndAbort.
 */
#include "util/ThreadChecker.h"

#include <cstdio>
#include <cstdlib>

namespace _Util {

namespace {

void reportAndAbort(const char* checker, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: called on another thread than %s is bound to\n", file, line,
                 checker);
    // Flushing before abort keeps the message from being lost with the process.
    std::fflush(stderr);
    std::abort();
}

std::atomic<ThreadChecker::FailureHandler> failureHandler{&reportAndAbort};

}  // namespace

bool ThreadChecker::calledOnBoundThread() {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id expected{};
    // The first caller binds; a racing first call from another thread loses and fails.
    return bound_.compare_exchange_strong(expected, self) || expected == self;
}

void ThreadChecker::check(const char* checker, const char* file, int line) {
    if (!calledOnBoundThread()) {
        failureHandler.load()(checker, file, line);
    }
}

void ThreadChecker::detach() {
    bound_.store(std::thread::id{});
}

ThreadChecker::FailureHandler ThreadChecker::setFailureHandler(FailureHandler handler) {
    return failureHandler.exchange(handler != nullptr ? handler : &reportAndAbort);
}

}  // namespace _Util
