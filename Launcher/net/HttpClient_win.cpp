#include "net/HttpClient.h"

#include <windows.h>

#include <string>

namespace Launcher {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// The real version of the running system: GetVersionEx is capped by the manifest's
// compatibility section, ntdll's RtlGetVersion is not.
OSVERSIONINFOEXW systemVersion() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    HMODULE ntdll = GetModuleHandleW(L"ntdll");
    if (ntdll == nullptr) {
        return info;
    }
    // Through the generic function pointer type, which any function pointer may pass.
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion != nullptr) {
        rtlGetVersion(&info);
    }
    return info;
}

const char* editionName(const OSVERSIONINFOEXW& info) {
    const bool workstation = info.wProductType == VER_NT_WORKSTATION;
    const DWORD key = ((info.dwMajorVersion & 0xFF) << 8) | (info.dwMinorVersion & 0xFF);
    switch (key) {
        case 0x0500:
            return "2000";
        case 0x0501:
            return "XP";
        case 0x0502:
            if (workstation) {
                return "XP Professional x64 Edition";
            }
            if ((info.wSuiteMask & 0x8000) != 0) {
                return "Home Server";
            }
            return GetSystemMetrics(SM_SERVERR2) != 0 ? "Server 2003 R2" : "Server 2003";
        case 0x0600:
            return workstation ? "Vista" : "Server 2008";
        case 0x0601:
            return workstation ? "7" : "Server 2008 R2";
        case 0x0602:
            return workstation ? "8" : "Server 2012";
        case 0x0603:
            return workstation ? "8.1" : "Server 2012 R2";
        case 0x0A00:
            if (info.dwBuildNumber < 22000) {
                return workstation ? "10" : "Server 2016";
            }
            return workstation ? "11" : "Server 2019";
        default:
            return "Unknown";
    }
}

}  // namespace

std::string getOsName() {
    return std::string("Windows ") + editionName(systemVersion());
}

std::string getOsVersion() {
    const OSVERSIONINFOEXW info = systemVersion();
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::string getUserAgentArchitecture() {
    return "x86";
}

}  // namespace Launcher
