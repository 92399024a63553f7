/*
 * Compares SystemInfo's Linux answers with uname and os-release read here. The name is "Linux "
 * plus the pretty name, and the version has three numbers whose first two begin the kernel
 * release. Memory must be nonzero, and the bitness must be 64.
 */
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "util/OsRelease.h"
#include "util/SystemInfo.h"

// Linux: the system's facts come from uname, sysinfo and os-release.
namespace Launcher {
namespace {

TEST(LinuxSystemInfoTest, NameAndVersionDescribeDistributionAndKernel) {
    const auto osRelease = readOsRelease();
    const std::string expected =
        "Linux " + (osRelease ? prettyNameOf(parseOsRelease(*osRelease)) : std::string("Linux"));
    EXPECT_EQ(SystemInfo::getOsName(), expected);

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string version = SystemInfo::getOsVersion();
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
    EXPECT_EQ(std::string(names.release).rfind(version.substr(0, version.rfind('.')), 0), 0u)
        << names.release;
    EXPECT_GT(SystemInfo::getTotalPhysicalMemory(), 0u);
    EXPECT_EQ(SystemInfo::getOsBit(), 64);
}

}  // namespace
}  // namespace Launcher
