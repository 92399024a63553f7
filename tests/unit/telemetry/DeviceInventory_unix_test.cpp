/*
 * Checks the Linux device inventory against a sysfs tree and an os-release file built in a scratch
 * folder. Each inventory function turns one source into a JSON array with one object per instance.
 * A missing source becomes a single error object, and a source with no matching device becomes an
 * empty array. A last test checks that reportDevice fills one DEVICE event from SystemInfo and
 * queues it on the shared LogReporter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ScratchFolder.h"
#include "telemetry/DeviceInventory.h"
#include "telemetry/DeviceReport.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/JsonText.h"
#include "util/SystemInfo.h"

// Linux: the device report's facts come from sysfs and os-release besides the system's own.
namespace Launcher {
namespace {

namespace fs = std::filesystem;

// A sysfs tree of the test's own: a board with firmware details (the serial readable only
// by root is missing), one display adapter among other PCI devices.
class DeviceInventoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder.write("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
        folder.write("sys/class/dmi/id/board_name", "PRIME B450M-A\n");
        folder.write("sys/class/dmi/id/board_version", "Rev X.0x\n");
        folder.write("sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
        folder.write("sys/class/dmi/id/bios_version", "3211\n");
        folder.write("sys/class/dmi/id/bios_date", "08/10/2021\n");
        // All three PCI devices share the same identifiers and differ only in class; only the
        // 0x030000 one is expected to appear as a video controller.
        writeDevice("0000:00:00.0", "0x060000");
        writeDevice("0000:01:00.0", "0x030000");
        writeDevice("0000:02:00.0", "0x020000");
        fs::create_directories(folder / "drivers/nvidia");
        // The driver link points at a folder, and that folder's name, nvidia, becomes
        // InstalledDisplayDrivers.
        fs::create_symlink(folder / "drivers/nvidia",
                           folder / "sys/bus/pci/devices/0000:01:00.0/driver");
        folder.write("os-release",
                     "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        // These two paths direct the inventory functions at the scratch tree built above.
        sources.sysfs = (folder / "sys").string();
        sources.osRelease = (folder / "os-release").string();
    }

    void writeDevice(const std::string& address, const std::string& deviceClass) {
        const std::string device = "sys/bus/pci/devices/" + address + "/";
        folder.write(device + "class", deviceClass + "\n");
        folder.write(device + "vendor", "0x10de\n");
        folder.write(device + "device", "0x1c82\n");
        folder.write(device + "subsystem_vendor", "0x1043\n");
        folder.write(device + "subsystem_device", "0x85b1\n");
        folder.write(device + "revision", "0xa1\n");
    }

    LauncherTest::ScratchFolder folder{"inventory"};
    InventorySources sources;
};

TEST_F(DeviceInventoryTest, EachSourceGivesOneObjectPerInstance) {
    // Board fields come from board_vendor, board_name and board_version with the trailing newline
    // dropped; the missing serial file adds no member.
    EXPECT_EQ(compactJson(boardInventory(sources)),
              R"([{"Manufacturer":"ASUSTeK COMPUTER INC.","Product":"PRIME B450M-A",)"
              R"("Version":"Rev X.0x"}])");
    // bios_version fills both Name and SMBIOSBIOSVersion, and bios_date 08/10/2021 is read month
    // first, becoming 20210810 followed by a zero time and offset.
    EXPECT_EQ(compactJson(biosInventory(sources)),
              R"([{"Manufacturer":"American Megatrends Inc.","Name":"3211",)"
              R"("SMBIOSBIOSVersion":"3211","ReleaseDate":"20210810000000.000000+000"}])");
    // PNPDeviceID joins vendor 0x10de and device 0x1c82 as VEN_10DE and DEV_1C82, then
    // subsystem_device before subsystem_vendor as 85B11043, revision A1, and finally the PCI
    // address; DeviceID counts adapters from 1.
    EXPECT_EQ(compactJson(videoControllerInventory(sources)),
              R"([{"DeviceID":"VideoController1",)"
              R"("PNPDeviceID":"PCI\\VEN_10DE&DEV_1C82&SUBSYS_85B11043&REV_A1\\0000:01:00.0",)"
              R"("InstalledDisplayDrivers":"nvidia"}])");

    const rapidjson::Document system = operatingSystemInventory(sources);
    ASSERT_TRUE(system.IsArray());
    ASSERT_EQ(system.Size(), 1u);
    EXPECT_STREQ(system[0]["Caption"].GetString(), "Debian GNU/Linux 12 (bookworm)");
    // Version and the other members come from the running system, so only their presence or their
    // agreement with SystemInfo is checked.
    EXPECT_EQ(system[0]["Version"].GetString(), SystemInfo::getOsVersion());
    EXPECT_TRUE(system[0].HasMember("BuildNumber"));
    EXPECT_TRUE(system[0].HasMember("CSName"));
}

TEST_F(DeviceInventoryTest, MissingSourcesGiveAnErrorObject) {
    // With both sources gone, every function gives the same single error object rather than an
    // array.
    fs::remove_all(folder / "sys");
    fs::remove(folder / "os-release");
    const std::string missing = R"({"hResult":-2147024894})";
    EXPECT_EQ(compactJson(boardInventory(sources)), missing);
    EXPECT_EQ(compactJson(biosInventory(sources)), missing);
    EXPECT_EQ(compactJson(videoControllerInventory(sources)), missing);
    EXPECT_EQ(compactJson(operatingSystemInventory(sources)), missing);
}

TEST_F(DeviceInventoryTest, AComputerWithoutDisplayAdapterHasAnEmptyList) {
    // The two remaining devices have other classes, so the list is empty rather than an error.
    fs::remove_all(folder / "sys/bus/pci/devices/0000:01:00.0");
    EXPECT_EQ(compactJson(videoControllerInventory(sources)), "[]");
}

// Uses the process-wide LogReporter, so it compares the queue length before and after instead of
// expecting an empty queue.
TEST(DeviceReportTest, TheDeviceEventCarriesTheFactsAndThePlatformFields) {
    LogReporter& reporter = LogReporter::instance();
    const std::size_t before = reporter.queuedCount();
    int filled = 0;
    // The callback sees the record after reportDevice has filled it and must run exactly once; the
    // record is then queued.
    reportDevice([&filled](EventRecord& record) {
        ++filled;
        const auto& fields = record.document()["~"];
        EXPECT_STREQ(record.document()["LogName"].GetString(), "DEVICE");
        EXPECT_EQ(fields["s@OSFullName"].GetString(), SystemInfo::getOsName());
        EXPECT_EQ(fields["s@OSVersion"].GetString(), SystemInfo::getOsVersion());
        EXPECT_EQ(fields["s@CpuVendor"].GetString(), SystemInfo::getCpuInfo().vendor);
        EXPECT_STREQ(fields["s@CpuName"].GetString(), SystemInfo::getCpuInfo().brand.c_str());
        EXPECT_EQ(fields["l@TotalPhysMem"].GetUint64(), SystemInfo::getTotalPhysicalMemory());
        // MiB is the byte count shifted right by 20, so 8589934592 bytes give 8192.
        EXPECT_EQ(fields["l@TotalPhysMemMiB"].GetUint64(),
                  SystemInfo::getTotalPhysicalMemory() >> 20);
        EXPECT_EQ(fields["l@OSBit"].GetInt64(), 64);
    });
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(reporter.queuedCount(), before + 1);
}

}  // namespace
}  // namespace Launcher
