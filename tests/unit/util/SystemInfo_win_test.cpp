#include "util/SystemInfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/Architecture.h"
#include "telemetry/DeviceInventory.h"

// What Windows says about itself, as the device report and the user agent put it.
namespace Launcher::SystemInfo {
namespace {

TEST(WindowsSystemInfoTest, TheVersionIsTheOneTheManagementServiceReports) {
    EXPECT_TRUE(std::regex_match(getOsVersion(), std::regex(R"(\d+\.\d+\.\d+)"))) << getOsVersion();
    EXPECT_EQ(getOsName().rfind("Windows ", 0), 0u) << getOsName();
    EXPECT_NE(getOsName(), "Windows Unknown");
    const rapidjson::Document os = operatingSystemInventory();
    if (!os.IsArray() || os.Empty() || !os[0].HasMember("Version")) {
        GTEST_SKIP() << "the management service gives no version";
    }
    EXPECT_EQ(getOsVersion(), os[0]["Version"].GetString());
}

TEST(WindowsSystemInfoTest, MemoryAndBitnessAreKnown) {
    EXPECT_GT(getTotalPhysicalMemory(), 0u);
    // The device report and the app loader architecture share one answer.
    EXPECT_EQ(getOsBit() == 64, isOs64Bit());
    if (sizeof(void*) == 8) {
        EXPECT_EQ(getOsBit(), 64);
    }
}

}  // namespace
}  // namespace Launcher::SystemInfo
