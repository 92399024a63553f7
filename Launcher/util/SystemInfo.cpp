/*
 * Builds the processor record from CPUID answers and names Windows editions from version numbers.
 * Both builders depend only on their inputs. getCpuInfo alone caches, feeding readCpuInfo the real
 * queryCpuid once per process.
 */
#include "util/SystemInfo.h"

#include <cstring>

namespace Launcher::SystemInfo {

namespace {

// Copies the register's four bytes in memory order, low byte first on x86, which is the order
// CPUID packs its text into registers.
void appendRegister(std::string& text, std::uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    text.append(bytes, sizeof bytes);
}

}  // namespace

const CpuInfo& getCpuInfo() {
    static const CpuInfo info = readCpuInfo(&queryCpuid);
    return info;
}

CpuInfo readCpuInfo(const std::function<bool(std::uint32_t, CpuidRegisters&)>& cpuid) {
    CpuInfo info;
    CpuidRegisters registers;
    // Without CPUID both texts stay empty; when only the extended query fails, the vendor already
    // read is kept.
    if (!cpuid(0, registers)) {
        return info;
    }
    appendRegister(info.vendor, registers.ebx);
    appendRegister(info.vendor, registers.edx);
    appendRegister(info.vendor, registers.ecx);

    CpuidRegisters extended;
    if (!cpuid(0x80000000u, extended)) {
        return info;
    }
    // Clamps to the last brand leaf: a highest leaf of 0x80000008 still reads three leaves (48
    // bytes), and one below 0x80000002 reads none.
    const std::uint32_t highest = extended.eax < 0x80000004u ? extended.eax : 0x80000004u;
    for (std::uint32_t leaf = 0x80000002u; leaf <= highest; ++leaf) {
        CpuidRegisters brand;
        if (!cpuid(leaf, brand)) {
            // A failing leaf ends the brand with the bytes already read.
            break;
        }
        appendRegister(info.brand, brand.eax);
        appendRegister(info.brand, brand.ebx);
        appendRegister(info.brand, brand.ecx);
        appendRegister(info.brand, brand.edx);
    }
    return info;
}

std::string windowsEditionName(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                               bool workstation, bool homeServer, bool serverR2) {
    // Packs major and minor into one key, e.g. 10.0 gives 0x0A00 and 6.1 gives 0x0601.
    const std::uint32_t key = (major & 0xFF) << 8 | (minor & 0xFF);
    switch (key) {
        case 0x0500:
            return "2000";
        case 0x0501:
            return "XP";
        case 0x0502:
            if (workstation) {
                return "XP Professional x64 Edition";
            }
            if (homeServer) {
                return "Home Server";
            }
            return serverR2 ? "Server 2003 R2" : "Server 2003";
        case 0x0600:
            return workstation ? "Vista" : "Server 2008";
        case 0x0601:
            return workstation ? "7" : "Server 2008 R2";
        case 0x0602:
            return workstation ? "8" : "Server 2012";
        case 0x0603:
            return workstation ? "8.1" : "Server 2012 R2";
        case 0x0A00:
            // Version 10.0 covers both generations and build 22000 divides them, so 10.0.22631 on
            // a workstation gives "11" and 10.0.19045 gives "10".
            if (build < 22000) {
                return workstation ? "10" : "Server 2016";
            }
            return workstation ? "11" : "Server 2019";
        default:
            return "Unknown";
    }
}

}  // namespace Launcher::SystemInfo
