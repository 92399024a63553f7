/*
 * Checks the thread-ownership macros: in debug builds the first thread to call a guarded method
 * owns the object, a detach lets the next caller bind anew, and a call from any other thread ends
 * the program with a message naming the checker. In release builds the macros leave nothing behind
 * and never stop the program.
 */
#include "util/ThreadChecker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

#ifndef NDEBUG

struct Guarded {
    THREAD_CHECKER(ownerThread);
    void touch() { CHECK_CALLED_ON_THREAD(ownerThread); }
};

TEST(ThreadCheckerTest, TheFirstCallerOwnsTheObject) {
    Guarded guarded;
    guarded.touch();
    guarded.touch();
    // Handed over explicitly: the next thread binds anew.
    DETACH_FROM_THREAD(guarded.ownerThread);
    std::thread([&guarded] { guarded.touch(); }).join();
}

TEST(ThreadCheckerDeathTest, ACallFromAnotherThreadStopsTheProgram) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary,
    // which is required when that statement itself starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Guarded guarded;
    guarded.touch();
    EXPECT_DEATH(std::thread([&guarded] { guarded.touch(); }).join(),
                 "called on another thread than ownerThread");
}

#else

TEST(ThreadCheckerTest, ReleaseBuildsCheckNothing) {
    struct Guarded {
        THREAD_CHECKER(ownerThread);
        void touch() { CHECK_CALLED_ON_THREAD(ownerThread); }
    } guarded;
    guarded.touch();
    std::thread([&guarded] { guarded.touch(); }).join();
    // An empty struct has size 1, so this proves the checker adds no member in release builds.
    EXPECT_EQ(sizeof guarded, 1u);
}

#endif

}  // namespace
