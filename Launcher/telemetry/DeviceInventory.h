#pragma once

#include <string>

#include <rapidjson/document.h>

// The hardware and operating-system inventory of the device report, in the shapes the
// Windows management queries give: an array with one object per instance (properties the
// system does not reveal are left out), or {"hResult": <negative code>} when the source
// cannot be read. Windows asks the management service (WMI); Linux reads the sources below
// (0x80070002 for a missing one, 0x80070005 for a refused one, 0x80004005 otherwise).
namespace Launcher {

// Where the Linux inventory is read; the system's places by default. Windows ignores it.
struct InventorySources {
    std::string sysfs = "/sys";
    // An os-release file; "" for the system's.
    std::string osRelease;
};

// Baseboard. Windows: Win32_BaseBoard without its class-name properties. Linux (DMI):
// Manufacturer, Product, Version, SerialNumber.
rapidjson::Document boardInventory(const InventorySources& sources = {});
// Firmware. Windows: Win32_BIOS. Linux (DMI): Manufacturer, Name, SMBIOSBIOSVersion,
// ReleaseDate (as a CIM date), SerialNumber.
rapidjson::Document biosInventory(const InventorySources& sources = {});
// Display adapters. Windows: Win32_VideoController. Linux: PCI display devices (class
// 0x03xxxx), in address order: DeviceID ("VideoController<n>"),
// PNPDeviceID ("PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx&REV_xx\<address>"),
// InstalledDisplayDrivers (the bound kernel driver).
rapidjson::Document videoControllerInventory(const InventorySources& sources = {});
// The operating system. Windows: Caption, BuildNumber, Version, CodeSet, CSName and
// MUILanguages of Win32_OperatingSystem. Linux: the distribution (os-release) and kernel:
// Caption, Version, BuildNumber, CSName.
rapidjson::Document operatingSystemInventory(const InventorySources& sources = {});

}  // namespace Launcher
