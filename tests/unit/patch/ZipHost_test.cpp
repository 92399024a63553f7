#include "patch/ZipHost.h"

#include <gtest/gtest.h>

namespace Launcher {
namespace {

struct HostCase {
    const char* label;
    std::uint32_t versionMadeBy;
    std::uint32_t attributes;
    std::uint32_t mode;
    bool directory;
    bool symlink;
};

class ZipHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ZipHostTest, ReadsTheAttributesOfTheHostThatMadeTheArchive) {
    const ZipHost& host = zipHostFor(GetParam().versionMadeBy);
    EXPECT_EQ(host.hostMode(GetParam().attributes), GetParam().mode);
    EXPECT_EQ(host.isDirectoryEntry(GetParam().attributes), GetParam().directory);
    EXPECT_EQ(host.isSymlinkEntry(GetParam().attributes), GetParam().symlink);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ZipHostTest,
    ::testing::Values(
        // MS-DOS (host 0): only the read-only (0x01) and directory (0x10) flags count.
        HostCase{"DosFile", 0x0014, 0x20, 0666, false, false},
        HostCase{"DosReadOnlyFile", 0x0014, 0x01, 0444, false, false},
        HostCase{"DosFolder", 0x0014, 0x10, 040777, true, false},
        HostCase{"DosReadOnlyFolder", 0x0014, 0x11, 040555, true, false},
        // Unix (host 3): the mode is the high half; DOS flags in the low half do not count.
        HostCase{"UnixFile", 0x031E, (0100755u << 16) | 0x10, 0100755, false, false},
        HostCase{"UnixFolder", 0x031E, (040755u << 16) | 0x10, 040755, true, false},
        HostCase{"UnixLink", 0x031E, 0120777u << 16, 0120777, false, true},
        // Any other host (19: OS X) reads like Unix.
        HostCase{"OtherLink", 0x1314, 0120777u << 16, 0120777, false, true},
        HostCase{"OtherWithoutMode", 0x0A14, 0x10, 0, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Launcher
