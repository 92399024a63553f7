#include "core/MainProcess_unix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/Resource.h"
#include "core/ProcessLauncher.h"
#include "core/ProcessLayer.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The name other launcher builds know the single-instance lock by.
constexpr char kInstanceName[] = "fLauncher made by Tovan Reld and since 2015";
constexpr auto kRelaunchWait = std::chrono::milliseconds(3000);
constexpr auto kRelaunchPoll = std::chrono::milliseconds(50);

enum class LockAttempt { Taken, HeldElsewhere, Failed };

// The lock file stays open (close-on-exec: started programs must not hold it) for as long as
// the lock is held; the kernel drops the lock with the last descriptor.
LockAttempt tryLock(const std::string& path, int& descriptor) {
    const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0) {
        return LockAttempt::Failed;
    }
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(opened);
        return error == EWOULDBLOCK ? LockAttempt::HeldElsewhere : LockAttempt::Failed;
    }
    descriptor = opened;
    return LockAttempt::Taken;
}

}  // namespace

CMainProcess_Unix::~CMainProcess_Unix() {
    releaseSingleInstance();
}

int CMainProcess_Unix::init() {
    const int refused = MainProcess::init();
    if (refused != 0) {
        return refused;
    }
    ProcessLayer::runStartupAdditions(*this, isAdministrator());
    return 0;
}

void CMainProcess_Unix::trackExit(RESULT_CODE result) {
    MainProcess::trackExit(result);
    sweepDeleted();
}

int CMainProcess_Unix::probeWriteAccess(UPDATE target) {
    return ProcessLayer::probeWriteAccess(target, isAdministrator());
}

void CMainProcess_Unix::reportFileError(const char* where, int code, const char* desc) {
    // A file that cannot be removed for want of rights is expected (a folder of another
    // user or one being elevated for); it is not worth an event.
    if (where != nullptr && CompareNoCase(where, "remove") == 0 &&
        (code == EACCES || code == EPERM)) {
        return;
    }
    MainProcess::reportFileError(where, code, desc);
}

std::string CMainProcess_Unix::checkUpdatePath(UPDATE target, const CVersionInfo& record,
                                               const CUpdateINFO& manifest) {
    std::string problem = MainProcess::checkUpdatePath(target, record, manifest);
    if (!problem.empty() || target != app_loader) {
        return problem;
    }
    return ProcessLayer::checkAppLoaderPath(record, manifest);
}

bool CMainProcess_Unix::acquireSingleInstance() {
    if (instanceMutex >= 0) {
        return true;
    }
    const std::string path = instanceLockPath();
    LockAttempt attempt = tryLock(path, instanceMutex);
    if (attempt == LockAttempt::HeldElsewhere && ProcessLayer::isRelaunchToken(commandLine)) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start <= kRelaunchWait) {
            std::this_thread::sleep_for(kRelaunchPoll);
            attempt = tryLock(path, instanceMutex);
            if (attempt != LockAttempt::HeldElsewhere) {
                break;
            }
        }
    }
    return instanceMutex >= 0;
}

void CMainProcess_Unix::releaseSingleInstance() {
    if (instanceMutex >= 0) {
        ::close(instanceMutex);
        instanceMutex = -1;
    }
}

RESULT_CODE CMainProcess_Unix::checkGameRunning() {
    return isAppLoaderRunning(appLoaderDirectory()) ? RUNNING_GAME : SUCCESS;
}

RESULT_CODE CMainProcess_Unix::relaunch(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::relaunch(arguments,
                                  ProcessLayer::relaunchNeedsElevation(
                                      [this](UPDATE target) { return isWriteDenied(target); }));
}

RESULT_CODE CMainProcess_Unix::relaunchFromBin(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::relaunchFromBin(arguments);
}

RESULT_CODE CMainProcess_Unix::runAppLoader(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::runAppLoader(arguments);
}

// The compiled-in URL configuration.
std::string CMainProcess_Unix::readUrlConfigText() {
    return loadResourceText(168);
}

void CMainProcess_Unix::fillDeviceRecord(EventRecord& record) {
    ProcessLayer::addDeviceInventory(record);
}

bool CMainProcess_Unix::isAdministrator() {
    return ::geteuid() == 0;
}

bool CMainProcess_Unix::isNewInstalled() {
    return ProcessLayer::isNewInstalled();
}

std::string CMainProcess_Unix::instanceLockPath() {
    std::string name;
    for (const char c : std::string(kInstanceName)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        return std::string(runtime) + "/" + name + ".lock";
    }
    // The shared temporary folder: one lock per user, as the session namespace of Windows.
    return "/tmp/" + name + "-" + std::to_string(::geteuid()) + ".lock";
}

}  // namespace Launcher
