/*
 * Checks parts of SystemInfo with made-up inputs: readCpuInfo fed by a fake CPUID function,
 * windowsEditionName over a table of versions and product flags, and the os-release parser
 * together with prettyNameOf. None of these tests reads the real machine.
 */
#include "util/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "util/OsRelease.h"

namespace Launcher {
namespace {

using SystemInfo::CpuidRegisters;

// Packs four characters into a register value in memory order, so laying the registers out again
// gives back the same characters.
std::uint32_t word(const char* four) {
    std::uint32_t value = 0;
    std::memcpy(&value, four, 4);
    return value;
}

// A processor that answers the leaves it is given and nothing else.
struct FakeProcessor {
    std::map<std::uint32_t, CpuidRegisters> leaves;
    // Unknown leaves give zeroed registers, and returning true reports that CPUID answered.
    bool operator()(std::uint32_t leaf, CpuidRegisters& registers) const {
        const auto found = leaves.find(leaf);
        registers = found == leaves.end() ? CpuidRegisters{} : found->second;
        return true;
    }
};

TEST(CpuInfoTest, VendorAndBrandComeFromTheirLeaves) {
    // The expected GenuineIntel is made of the second, fourth and third fields, in that order.
    const CpuidRegisters vendor{0x16, word("Genu"), word("ntel"), word("ineI")};
    struct Case {
        const char* label;
        std::uint32_t highestExtended;
        std::string brand;
    };
    // The registers' NUL bytes stay in the record; readers stop at the first.
    const Case cases[] = {
        {"three brand leaves", 0x80000008u,
         std::string("Brand one 23456\0Brand two 23456\0Brand three 3456", 48)},
        {"no brand leaves", 0x80000001u, ""},
        {"one brand leaf", 0x80000002u, std::string("Brand one 23456\0", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeProcessor processor;
        processor.leaves[0] = vendor;
        // Only brand leaves up to this first field are read. So 0x80000008 reads all three leaves
        // (48 bytes), 0x80000002 reads one (16 bytes), and 0x80000001 reads none.
        processor.leaves[0x80000000u] = {c.highestExtended, 0, 0, 0};
        processor.leaves[0x80000002u] = {word("Bran"), word("d on"), word("e 23"), word("456\0")};
        processor.leaves[0x80000003u] = {word("Bran"), word("d tw"), word("o 23"), word("456\0")};
        processor.leaves[0x80000004u] = {word("Bran"), word("d th"), word("ree "), word("3456")};
        const SystemInfo::CpuInfo info = SystemInfo::readCpuInfo(processor);
        EXPECT_EQ(info.vendor, "GenuineIntel");
        EXPECT_EQ(info.brand, c.brand);
    }
}

TEST(CpuInfoTest, AProcessorWithoutCpuidGivesEmptyTexts) {
    const SystemInfo::CpuInfo info =
        SystemInfo::readCpuInfo([](std::uint32_t, CpuidRegisters&) { return false; });
    EXPECT_EQ(info.vendor, "");
    EXPECT_EQ(info.brand, "");
}

TEST(WindowsEditionTest, VersionAndProductTypeNameTheEdition) {
    struct Case {
        std::uint32_t major, minor, build;
        bool workstation, homeServer, serverR2;
        const char* edition;
    };
    // The version picks the family. On 5.2 the flags choose between the XP x64, Home Server and
    // Server 2003 names. On 10.0 with the workstation flag, build 22000 gives 11 where 19045 gives
    // 10. The unlisted 6.4 and an all-zero version give Unknown.
    const Case cases[] = {
        {5, 0, 2195, true, false, false, "2000"},
        {5, 1, 2600, false, false, false, "XP"},
        {5, 2, 3790, true, false, false, "XP Professional x64 Edition"},
        {5, 2, 3790, false, true, true, "Home Server"},
        {5, 2, 3790, false, false, true, "Server 2003 R2"},
        {5, 2, 3790, false, false, false, "Server 2003"},
        {6, 0, 6002, true, false, false, "Vista"},
        {6, 0, 6002, false, false, false, "Server 2008"},
        {6, 1, 7601, true, false, false, "7"},
        {6, 1, 7601, false, false, false, "Server 2008 R2"},
        {6, 2, 9200, true, false, false, "8"},
        {6, 3, 9600, false, false, false, "Server 2012 R2"},
        {10, 0, 19045, true, false, false, "10"},
        {10, 0, 22000, true, false, false, "11"},
        {10, 0, 20348, false, false, false, "Server 2016"},
        {10, 0, 22000, false, false, false, "Server 2019"},
        {6, 4, 9800, true, false, false, "Unknown"},
        {0, 0, 0, true, false, false, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." +
                     std::to_string(c.build));
        EXPECT_EQ(SystemInfo::windowsEditionName(c.major, c.minor, c.build, c.workstation,
                                                 c.homeServer, c.serverR2),
                  c.edition);
    }
}

TEST(OsReleaseTest, ValuesArePlainOrQuoted) {
    // Covers a comment, double quotes with backslash escapes, single quotes, a plain value, a
    // blank line, a line without '=', and an empty value.
    const auto variables = parseOsRelease(
        "# comment\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "PRETTY_NAME='Debian 12 (bookworm)'\n"
        "ID=debian\n"
        "VERSION=\"12 \\\"quoted\\\" \\\\ \"\n"
        "\n"
        "  BROKEN LINE\n"
        "EMPTY=\n");
    EXPECT_EQ(variables.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(variables.at("PRETTY_NAME"), "Debian 12 (bookworm)");
    EXPECT_EQ(variables.at("ID"), "debian");
    EXPECT_EQ(variables.at("VERSION"), "12 \"quoted\" \\ ");
    EXPECT_EQ(variables.at("EMPTY"), "");
    EXPECT_EQ(variables.count("BROKEN LINE"), 0u);
    EXPECT_EQ(prettyNameOf(variables), "Debian 12 (bookworm)");
    // An empty PRETTY_NAME falls back to Linux, not to NAME.
    EXPECT_EQ(prettyNameOf(parseOsRelease("NAME=Foo\nPRETTY_NAME=\n")), "Linux");
}

}  // namespace
}  // namespace Launcher
