#include "core/MainProcess_win.h"

#include <windows.h>

#include <cstring>

#include "config/Resource.h"
#include "core/ProcessLauncher.h"
#include "core/ProcessLayer.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "util/Text.h"
#include "util/Utf8Codec.h"

namespace Launcher {

namespace {

// The name other launcher builds know the single-instance mutex by; without a namespace
// prefix it lives in the user's session.
constexpr wchar_t kInstanceName[] = L"fLauncher made by Tovan Reld and since 2015";
constexpr ULONGLONG kRelaunchWaitMs = 3000;
constexpr DWORD kRelaunchPollMs = 50;

// The mutex when this call created it. Null when it already existed (`existed` is then
// set: another instance holds it) or could not be created.
HANDLE createInstanceMutex(bool& existed) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceName);
    existed = mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (existed) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

// The system's error texts come in the ANSI code page, but the filesystem library writes
// the paths in them in UTF-8: a text that already is UTF-8 is kept, so a path with letters
// beyond ASCII is not garbled by a second conversion.
std::string utf8ErrorText(const char* text) {
    std::wstring decoded;
    if (Utf8Codec::decode(text, std::strlen(text), true, decoded)) {
        return text;
    }
    return WideToUtf8(AnsiToWide(text));
}

}  // namespace

CMainProcess_Win::~CMainProcess_Win() {
    releaseSingleInstance();
}

int CMainProcess_Win::init() {
    const int refused = MainProcess::init();
    if (refused != 0) {
        return refused;
    }
    ProcessLayer::runStartupAdditions(*this, isAdministrator());
    return 0;
}

void CMainProcess_Win::trackExit(RESULT_CODE result) {
    MainProcess::trackExit(result);
    sweepDeleted();
}

int CMainProcess_Win::probeWriteAccess(UPDATE target) {
    return ProcessLayer::probeWriteAccess(target, isAdministrator());
}

void CMainProcess_Win::reportFileError(const char* where, int code, const char* desc) {
    // A file that cannot be removed for want of rights is expected (a folder of another
    // user or one being elevated for); it is not worth an event.
    if (where != nullptr && CompareNoCase(where, "remove") == 0 && code == ERROR_ACCESS_DENIED) {
        return;
    }
    if (desc == nullptr) {
        MainProcess::reportFileError(where, code, nullptr);
        return;
    }
    const std::string text = utf8ErrorText(desc);
    MainProcess::reportFileError(where, code, text.c_str());
}

std::string CMainProcess_Win::checkUpdatePath(UPDATE target, const CVersionInfo& record,
                                              const CUpdateINFO& manifest) {
    std::string problem = MainProcess::checkUpdatePath(target, record, manifest);
    if (!problem.empty() || target != app_loader) {
        return problem;
    }
    return ProcessLayer::checkAppLoaderPath(record, manifest);
}

bool CMainProcess_Win::acquireSingleInstance() {
    if (instanceMutex != nullptr) {
        return true;
    }
    bool heldElsewhere = false;
    instanceMutex = createInstanceMutex(heldElsewhere);
    if (heldElsewhere && ProcessLayer::isRelaunchToken(commandLine)) {
        const ULONGLONG start = ::GetTickCount64();
        while (::GetTickCount64() - start <= kRelaunchWaitMs) {
            ::Sleep(kRelaunchPollMs);
            instanceMutex = createInstanceMutex(heldElsewhere);
            if (!heldElsewhere) {
                break;
            }
        }
    }
    return instanceMutex != nullptr;
}

void CMainProcess_Win::releaseSingleInstance() {
    if (instanceMutex != nullptr) {
        ::CloseHandle(instanceMutex);
        instanceMutex = nullptr;
    }
}

RESULT_CODE CMainProcess_Win::checkGameRunning() {
    return isAppLoaderRunning(appLoaderDirectory()) ? RUNNING_GAME : SUCCESS;
}

RESULT_CODE CMainProcess_Win::relaunch(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::relaunch(arguments,
                                  ProcessLayer::relaunchNeedsElevation(
                                      [this](UPDATE target) { return isWriteDenied(target); }));
}

RESULT_CODE CMainProcess_Win::relaunchFromBin(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::relaunchFromBin(arguments);
}

RESULT_CODE CMainProcess_Win::runAppLoader(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::runAppLoader(arguments);
}

// The compiled-in URL configuration.
std::string CMainProcess_Win::readUrlConfigText() {
    return loadResourceText(kUrlConfigResource);
}

void CMainProcess_Win::fillDeviceRecord(EventRecord& record) {
    ProcessLayer::addDeviceInventory(record);
}

bool CMainProcess_Win::isAdministrator() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member)) {
        member = FALSE;
    }
    ::FreeSid(administrators);
    return member != FALSE;
}

bool CMainProcess_Win::isNewInstalled() {
    return ProcessLayer::isNewInstalled();
}

}  // namespace Launcher
