/*
 * Answers the system questions on Linux from os-release, uname, sysinfo and the CPUID instruction;
 * nothing here caches, so each call reads the system again.
 */
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cctype>

#include "util/OsRelease.h"
#include "util/SystemInfo.h"

namespace Launcher::SystemInfo {

std::string getOsName() {
    const std::optional<std::string> osRelease = readOsRelease();
    // A missing os-release file yields an empty map, so the name is whatever prettyNameOf gives
    // for no fields.
    return "Linux " + prettyNameOf(osRelease ? parseOsRelease(*osRelease)
                                             : std::map<std::string, std::string>{});
}

std::string getOsVersion() {
    // The kernel release ("6.1.0-18-amd64") read as major.minor.patch.
    utsname names{};
    unsigned parts[3] = {0, 0, 0};
    // Parts not read stay 0: "6.1.0-18-amd64" gives 6.1.0 because the '-' ends it, "5.15" gives
    // 5.15.0, and a failed uname gives 0.0.0.
    if (uname(&names) == 0) {
        const char* cursor = names.release;
        for (unsigned& part : parts) {
            if (std::isdigit(static_cast<unsigned char>(*cursor)) == 0) {
                break;
            }
            while (std::isdigit(static_cast<unsigned char>(*cursor)) != 0) {
                part = part * 10 + static_cast<unsigned>(*cursor - '0');
                ++cursor;
            }
            if (*cursor != '.') {
                break;
            }
            ++cursor;
        }
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]);
}

std::uint64_t getTotalPhysicalMemory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes, so the product is the total in bytes.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

std::int64_t getOsBit() {
    // A 64-bit build can only run on a 64-bit kernel.
    if (sizeof(void*) == 8) {
        return 64;
    }
    // A 32-bit launcher on a 64-bit kernel: the machine name says so (x86_64, aarch64, ...).
    utsname names{};
    return uname(&names) == 0 && std::string(names.machine).find("64") != std::string::npos ? 64
                                                                                            : 32;
}

bool queryCpuid(std::uint32_t leaf, CpuidRegisters& registers) {
#if defined(__i386__) || defined(__x86_64__)
    // The __cpuid macro assigns the four registers through its arguments.
    __cpuid(leaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return true;
#else
    (void)leaf;
    (void)registers;
    // Other architectures report no CPUID, which leaves readCpuInfo's record empty.
    return false;
#endif
}

}  // namespace Launcher::SystemInfo
