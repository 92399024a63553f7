/*
 * Starts programs through the shell and looks for a running app loader. `runProcess` checks that
 * the file exists, then asks the shell to start it, turning the outcome into a result code and a
 * telemetry event. `isAppLoaderRunning` lists every process with `runningProcesses` and checks
 * each one it can open with `isAppLoaderProcess`.
 */
#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <vector>

#include "core/ProcessLauncher.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr DWORD kProcessSlots = 1024;
constexpr DWORD kNameLength = 260;

// Both sides are converted to UTF-8 first, because `CompareNoCase` takes narrow strings.
bool sameTextNoCase(const std::wstring& left, const std::wstring& right) {
    return CompareNoCase(WideToUtf8(left).c_str(), WideToUtf8(right).c_str()) == 0;
}

// Two checks are needed because a program named "ZOzar.exe" in some other folder must not count.
// The base name is checked first; the full path is read only when the name matches.
bool isAppLoaderProcess(HANDLE process, const std::wstring& folder) {
    // When the base name cannot be read, the placeholder stays in the buffer and can never match
    // the name.
    wchar_t name[kNameLength] = L"<unknown>";
    GetModuleBaseNameW(process, nullptr, name, kNameLength);
    if (!sameTextNoCase(name, L"ZOzar.exe")) {
        return false;
    }
    wchar_t path[kNameLength] = {};
    if (GetModuleFileNameExW(process, nullptr, path, kNameLength) == 0) {
        return false;
    }
    // The folder the image lives in must equal `folder`, ignoring case.
    return sameTextNoCase(parentPath(std::wstring(path)), folder);
}

// The identifiers of every running process. A full buffer may have left some out: it is
// grown until the list fits, so a running game is not missed on a busy system.
std::vector<DWORD> runningProcesses() {
    std::vector<DWORD> processes(kProcessSlots);
    for (;;) {
        DWORD bytes = 0;
        const DWORD capacity = static_cast<DWORD>(processes.size() * sizeof(DWORD));
        if (!EnumProcesses(processes.data(), capacity, &bytes)) {
            return {};
        }
        // Space left over proves the list was complete. For example, 1024 slots give 4096 bytes of
        // room; 4096 bytes returned means the list may be cut off, so the next pass uses 2048
        // slots.
        if (bytes < capacity) {
            processes.resize(bytes / sizeof(DWORD));
            return processes;
        }
        processes.resize(processes.size() * 2);
    }
}

}  // namespace

RESULT_CODE runProcess(const wchar_t* directory, const std::wstring& file,
                       const std::wstring& parameters, const wchar_t* verb) {
    Log("runProcess : %s  %s", WideToUtf8(file).c_str(), WideToUtf8(parameters).c_str());
    // A null directory becomes an empty folder, and `fullPath` is then `file` alone. Trailing
    // separators are removed so "C:\Game\" and "C:\Game" both give "C:\Game\x.exe".
    const std::wstring folder = withoutTrailingSeparators(directory == nullptr ? L"" : directory);
    const std::wstring fullPath = folder.empty() ? file : folder + L'\\' + file;
    // The existence check uses the joined path, but the shell gets `file` and `directory`
    // separately, so the directory is also the new process's working folder.
    if (!pathExists(fullPath)) {
        enQueue(Events::runProcessNotExist(fullPath), false);
        return NOT_EXISTS_RUN_FILE;
    }

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // A failure comes back as a result the launcher reports in its own way; the shell's own
    // error box would block the user-interface thread until someone closes it.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory;
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) {
        return SUCCESS;
    }
    const DWORD code = GetLastError();
    Log("ShellExecute Error %0x", static_cast<unsigned>(code));
    // Declining an elevation prompt ends here. It is reported as a user cancel, with no telemetry
    // event.
    if (code == ERROR_CANCELLED) {
        return USERCANCELED;
    }
    enQueue(Events::failToRunProcess(file, static_cast<std::uint32_t>(code)), false);
    return FAIL_TO_RUN_PROCESS;
}

bool isAppLoaderRunning(const std::wstring& folder) {
    for (const DWORD id : runningProcesses()) {
        // Identifier 0 (the idle process) is skipped, since it cannot be opened.
        if (id == 0) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        // A process this user may not query is skipped instead of failing the whole search.
        if (process == nullptr) {
            continue;
        }
        const bool found = isAppLoaderProcess(process, folder);
        // The handle is closed before the result is used, so an early return leaves no handle
        // open.
        CloseHandle(process);
        if (found) {
            return true;
        }
    }
    return false;
}

}  // namespace Launcher
