/*
 * Checks on Windows that machineIdentifier is the serial of the volume holding the Windows folder,
 * formatted by formatVolumeSerial. It also checks that createUuidText and createUuidBytes return a
 * new UUID on each call.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "telemetry/Identity.h"

// Windows: the machine identifier is the serial number of the Windows folder's volume, UUIDs
// come from the RPC runtime.
namespace Launcher {
namespace {

TEST(SystemIdentityTest, TheMachineIdentifierIsTheWindowsVolumesSerial) {
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(folder, MAX_PATH), 0u);
    // The Windows folder's drive letter followed by a colon and a backslash names the volume root
    // that GetVolumeInformationA expects.
    const char root[] = {folder[0], ':', '\\', '\0'};
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(std::regex_match(machineIdentifier(), std::regex("[0-9A-F]{1,4}-[0-9A-F]{1,4}")))
        << machineIdentifier();
    EXPECT_EQ(machineIdentifier(), formatVolumeSerial(serial));
}

TEST(SystemIdentityTest, UuidsAreNewEachTimeInTheirLowerCaseTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string text = createUuidText();
        EXPECT_TRUE(std::regex_match(
            text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
            << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 20u);

    unsigned char first[16];
    unsigned char second[16];
    // createUuidBytes fills 16 bytes and reports success; two calls must give different bytes.
    ASSERT_TRUE(createUuidBytes(first));
    ASSERT_TRUE(createUuidBytes(second));
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

}  // namespace
}  // namespace Launcher
