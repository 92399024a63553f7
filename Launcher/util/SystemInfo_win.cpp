#include <windows.h>

#include <cpuid.h>

#include "util/SystemInfo.h"

namespace Launcher::SystemInfo {

namespace {

// The version the system reports about itself (RtlGetVersion is not subject to the
// compatibility shims that make GetVersionEx lie), made once per process.
struct VersionRecord {
    std::uint32_t key = 0;
    OSVERSIONINFOEXW info{};
};

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

const VersionRecord& versionRecord() {
    static const VersionRecord record = [] {
        VersionRecord made;
        made.info.dwOSVersionInfoSize = sizeof made.info;
        HMODULE ntdll = GetModuleHandleW(L"ntdll");
        if (ntdll == nullptr) {
            return made;
        }
        const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (rtlGetVersion != nullptr) {
            rtlGetVersion(&made.info);
        } else {
            GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&made.info));
        }
        made.key = (made.info.dwMajorVersion & 0xFF) << 8 | (made.info.dwMinorVersion & 0xFF);
        return made;
    }();
    return record;
}

}  // namespace

std::string getOsName() {
    const VersionRecord& record = versionRecord();
    const OSVERSIONINFOEXW& info = record.info;
    return "Windows " + windowsEditionName(record.key >> 8, record.key & 0xFF, info.dwBuildNumber,
                                           info.wProductType == VER_NT_WORKSTATION,
                                           (info.wSuiteMask & 0x8000) != 0,
                                           GetSystemMetrics(SM_SERVERR2) != 0);
}

std::string getOsVersion() {
    const OSVERSIONINFOEXW& info = versionRecord().info;
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::uint64_t getTotalPhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        return 0;
    }
    return status.ullTotalPhys;
}

// Also the app loader architecture's answer (config/Architecture_win.cpp): one place decides.
std::int64_t getOsBit() {
#ifdef _WIN64
    // A 64-bit build only runs on a 64-bit system: as good as a WOW64 answer.
    return 64;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? 64 : 32;
#endif
}

bool queryCpuid(std::uint32_t leaf, CpuidRegisters& registers) {
    __cpuid(leaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return true;
}

}  // namespace Launcher::SystemInfo
