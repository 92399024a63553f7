#include "core/MainProcess_unix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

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

// The single-instance name as a file name.
std::string instanceFileName() {
    std::string name;
    for (const char c : std::string(kInstanceName)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

// A short fixed name for a launcher folder (FNV-1a, 64 bits, in hexadecimal).
std::string folderKey(const std::string& folder) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : folder) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A real folder (no link) of `user` that no one else may change; with `exclusive`, one that
// no one else may even read.
bool isPrivateFolder(const std::string& path, uid_t user, bool exclusive) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user) {
        return false;
    }
    const mode_t others = exclusive ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    return (info.st_mode & others) == 0;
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
    if (path.empty()) {
        return false;
    }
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
    return instanceLockPath(WideToUtf8(launcherDirectory()));
}

std::string CMainProcess_Unix::instanceLockPath(const std::string& launcherFolder) {
    const std::string folder = instanceLockFolder();
    if (folder.empty()) {
        return {};
    }
    return folder + "/" + instanceFileName() + "-" + folderKey(launcherFolder) + ".lock";
}

std::string CMainProcess_Unix::instanceLockFolder() {
    const uid_t user = ::geteuid();
    // The user's runtime folder as the system makes it (never as the environment names it:
    // every start of the user must find the same lock); only root can make folders there.
    const std::string runtime = "/run/user/" + std::to_string(user);
    if (isPrivateFolder(runtime, user, false)) {
        return runtime;
    }
    // Else a folder of the user's own in the shared temporary folder. One that another user
    // made first is not used: its owner could hold or swap the lock.
    const std::string temporary = "/tmp/" + instanceFileName() + "-" + std::to_string(user);
    ::mkdir(temporary.c_str(), 0700);
    if (isPrivateFolder(temporary, user, true)) {
        return temporary;
    }
    // Else the user's home folder from the password database.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && isPrivateFolder(found->pw_dir, user, false)) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace Launcher
