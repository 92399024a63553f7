#include "core/MainProcess_unix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "config/Architecture.h"
#include "config/Config.h"
#include "config/Resource.h"
#include "config/StoragePaths.h"
#include "config/VersionInfo.h"
#include "core/ProcessLauncher.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "patch/RTPatch.h"
#include "telemetry/DeviceInventory.h"
#include "telemetry/EventRecord.h"
#include "update/UpdateInfo.h"
#include "util/Platform.h"
#include "util/RegEditor.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The name other launcher builds know the single-instance lock by.
constexpr char kInstanceName[] = "fLauncher made by Tovan Reld and since 2015";
constexpr auto kRelaunchWait = std::chrono::milliseconds(3000);
constexpr auto kRelaunchPoll = std::chrono::milliseconds(50);

// A first argument that marks a start by a launcher that is about to end.
const std::set<std::string>& relaunchTokens() {
    static const std::set<std::string> tokens{"rerun", "doridudi_rerun", "dizevezizaz_rerun"};
    return tokens;
}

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

bool isRelaunchToken(const wchar_t* commandLine) {
    std::string first = WideToUtf8(commandLine);
    for (char& c : first) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return relaunchTokens().count(first) != 0;
}

// Without the patch library no difference file can be applied; clearing the launcher's
// version makes the run fetch the launcher's full archive, which brings the library along.
void probePatchLibrary() {
    if (!canLoadPatchLibrary()) {
        Log("%s cannot loaded. rtpatch disabled. force to run self update",
            WideToUtf8(Platform::kPatchLibraryName).c_str());
        versionRecord(launcher).version.clear();
    }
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
    if (isNewInstalled()) {
        setLaunchEnv(L"QZ_ENV_IS_NEW_INSTALLED", L"yes");
    }
    probePatchLibrary();
    Log("running mode: %s", isAdministrator() ? "admin" : "normal");
    Log("launcher update path : %s", WideToUtf8(launcherDirectory()).c_str());
    Log("app loader update path : %s", WideToUtf8(appLoaderDirectory()).c_str());
    Log("app game update path : %s", WideToUtf8(gameDirectory()).c_str());
    sweepDeleted();
    return 0;
}

void CMainProcess_Unix::trackExit(RESULT_CODE result) {
    MainProcess::trackExit(result);
    sweepDeleted();
}

int CMainProcess_Unix::probeWriteAccess(UPDATE target) {
    if (isAdministrator()) {
        return 2;
    }
    const std::wstring folder = targetDirectory(target);
    if (folder.size() < 4) {
        return 0;
    }
    const std::wstring probe = uniquePath(folder + L"_check4write", L"");
    _Util::FilePtr file(probe, "ab");
    const bool created = static_cast<bool>(file);
    file.close();
    removeFile(probe);
    return created ? 0 : 1;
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
    if (!isExistingFile(joinPath(appLoaderDirectory(), L"ZOzar.exe"))) {
        return "not exists app loader executable file!(ZOzar.exe)";
    }
    const int wanted = archKind(manifest.arch);
    const int installed = appLoaderArchKind(appLoaderDirectory());
    if (wanted != 0 && installed != 0 && wanted != installed) {
        removeFile(record.sourcePath);
        removeTree(appLoaderDirectory());
        return "MISMATCH_ARCHITECTURE";
    }
    return {};
}

bool CMainProcess_Unix::acquireSingleInstance() {
    if (instanceMutex >= 0) {
        return true;
    }
    const std::string path = instanceLockPath();
    LockAttempt attempt = tryLock(path, instanceMutex);
    if (attempt == LockAttempt::HeldElsewhere && commandLine != nullptr &&
        isRelaunchToken(commandLine)) {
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
    const std::wstring joined = joinArguments(arguments);
    if (isWriteDenied(launcher)) {
        return runProcess(nullptr, executablePath(), joined, L"runas");
    }
    return runProcess(nullptr, joinPath(launcherDirectory(), L"launcher.exe"), joined, nullptr);
}

RESULT_CODE CMainProcess_Unix::relaunchFromBin(const std::vector<std::wstring>& arguments) {
    const std::wstring program = joinPath(joinPath(userDataDirectory(), L"bin"), L"launcher.exe");
    return runProcess(nullptr, program, joinArguments(arguments), nullptr);
}

RESULT_CODE CMainProcess_Unix::runAppLoader(const std::vector<std::wstring>& arguments) {
    return runProcess(appLoaderDirectory().c_str(), L"ZOzar.exe", joinArguments(arguments),
                      nullptr);
}

// The compiled-in URL configuration.
std::string CMainProcess_Unix::readUrlConfigText() {
    return loadResourceText(168);
}

void CMainProcess_Unix::fillDeviceRecord(EventRecord& record) {
    record.setJson("Board", boardInventory())
        .setJson("Bios", biosInventory())
        .setJson("VideoController", videoControllerInventory())
        .setJson("OS", operatingSystemInventory());
}

bool CMainProcess_Unix::isAdministrator() {
    return ::geteuid() == 0;
}

bool CMainProcess_Unix::isNewInstalled() {
    const Config& config = Config::getInstance();
    const std::string path = std::string(kMakerKey) + "\\" + config.clientId + "\\" + config.pathId;
    CRegEditor editor;
    if (editor.OpenKey("HKCU", path.c_str()) != kRegSuccess) {
        return false;
    }
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::string value;
    if (editor.QueryValue("new_installed", type, size) == kRegSuccess && type == kRegSz) {
        editor.GetValue("new_installed", value, size);
    }
    return value == "ok";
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
