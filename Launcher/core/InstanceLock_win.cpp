#include "core/InstanceLock.h"

#include <windows.h>

// The named mutex of the user's session.
namespace Launcher {

namespace {

// The name other launcher builds know the single-instance mutex by; without a namespace
// prefix it lives in the user's session.
constexpr wchar_t kInstanceName[] = L"fLauncher made by Tovan Reld and since 2015";

// Handles are not inherited by started programs (the mutex is made without an inheritable
// handle); the name lives while a handle is open.
class _NamedMutex : public InstanceLock {
public:
    explicit _NamedMutex(HANDLE mutex) : mutex(mutex) {}
    ~_NamedMutex() override { ::CloseHandle(mutex); }

private:
    const HANDLE mutex;
};

}  // namespace

std::unique_ptr<InstanceLock> tryInstanceLock(bool& heldElsewhere) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceName);
    heldElsewhere = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (mutex == nullptr) {
        return nullptr;
    }
    if (heldElsewhere) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<_NamedMutex>(mutex);
}

}  // namespace Launcher
