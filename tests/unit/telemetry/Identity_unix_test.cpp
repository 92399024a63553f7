/*
 * Checks on Linux that machineIdentifier is systemVolumeSerial formatted as a volume serial, and
 * that createUuidText gives distinct random version-4 UUIDs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "telemetry/Identity.h"

// Linux: the machine identifier comes from the machine id, UUIDs from the random generator.
namespace Launcher {
namespace {

TEST(SystemIdentityTest, TheMachineIdentifierLooksLikeAVolumeSerial) {
    // Without either machine id file there is nothing to derive the identifier from, so the test
    // is skipped.
    if (!std::filesystem::exists("/etc/machine-id") &&
        !std::filesystem::exists("/var/lib/dbus/machine-id")) {
        GTEST_SKIP() << "this system keeps no machine id";
    }
    EXPECT_TRUE(std::regex_match(machineIdentifier(), std::regex("[0-9A-F]{1,4}-[0-9A-F]{1,4}")))
        << machineIdentifier();
    EXPECT_EQ(machineIdentifier(), formatVolumeSerial(*systemVolumeSerial()));
}

TEST(SystemIdentityTest, UuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string text = createUuidText();
        // The 4 fixes the version, and 8, 9, a or b fixes the variant; 20 calls must give 20
        // different texts.
        EXPECT_TRUE(std::regex_match(
            text,
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace Launcher
