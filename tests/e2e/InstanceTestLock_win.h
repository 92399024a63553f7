#pragma once

#include <windows.h>

// Every process of one Wine prefix shares its named objects, and CTest runs tests in
// parallel: a test that holds the launcher's single-instance mutex, or runs a launcher in
// window mode (which takes it), would make a launcher of another test refuse to start. Such
// tests hold this lock (a named mutex of the tests' own) for their whole run.
namespace ProcessTest {

class InstanceTestLock {
public:
    InstanceTestLock() : mutex_(CreateMutexW(nullptr, FALSE, L"launcher-tests single instance")) {
        if (mutex_ != nullptr) {
            // An abandoned lock (a test that crashed) is taken over as it is.
            WaitForSingleObject(mutex_, INFINITE);
        }
    }
    ~InstanceTestLock() {
        if (mutex_ != nullptr) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }
    InstanceTestLock(const InstanceTestLock&) = delete;
    InstanceTestLock& operator=(const InstanceTestLock&) = delete;

private:
    HANDLE mutex_;
};

}  // namespace ProcessTest
