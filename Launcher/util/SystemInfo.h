#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What the device report and the HTTP user agent say about the computer. Every answer is
// computed from the system; the records below are made once per process. (A namespace of
// its own: the HTTP layer below keeps same-named functions for its user agent.)
namespace Launcher::SystemInfo {

// "Windows " + the edition name, or "Linux " + the distribution's pretty name.
std::string getOsName();
// Major, minor and build (Windows) or patch level (Linux kernel) joined by ".".
std::string getOsVersion();
// Total physical memory in bytes; 0 when unknown.
std::uint64_t getTotalPhysicalMemory();
// 64 when the operating system is 64-bit, else 32.
std::int64_t getOsBit();

// The processor's 12-character vendor text and its brand text (the bytes of the brand leaves
// as the processor gives them, NULs included; empty without brand leaves).
struct CpuInfo {
    std::string vendor;
    std::string brand;
};

// Made once per process from the processor's CPUID answers.
const CpuInfo& getCpuInfo();

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Executes CPUID for the leaf; false where the processor has no CPUID (not x86).
bool queryCpuid(std::uint32_t leaf, CpuidRegisters& registers);

// The processor record from CPUID answers: the vendor from leaf 0 (EBX, EDX, ECX), the brand
// from leaves 0x80000002 up to the highest extended leaf, at most 0x80000004.
CpuInfo readCpuInfo(const std::function<bool(std::uint32_t, CpuidRegisters&)>& cpuid);

// The Windows edition name of a version: "7", "10", "Server 2019", ... "Unknown".
// `workstation` is the product type 1; `homeServer` the suite bit 0x8000; `serverR2` what
// the system metrics say of a 5.2 server.
std::string windowsEditionName(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                               bool workstation, bool homeServer, bool serverR2);

}  // namespace Launcher::SystemInfo
