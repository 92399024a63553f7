/*
 * Builds the Linux device-report inventory from sysfs DMI attributes, PCI device folders,
 * os-release and uname, shaped like the Windows management results. Each public function first
 * checks its source; an unreadable one yields {"hResult": code} through failure, which maps the
 * errno and logs it. A readable source gives an array of objects. addText drops every empty value,
 * so a missing attribute file means a missing property rather than an error.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "log/Log.h"
#include "telemetry/DeviceInventory.h"
#include "util/AsciiText.h"
#include "util/OsRelease.h"
#include "util/SystemInfo.h"

namespace Launcher {

namespace {

using rapidjson::Document;
using rapidjson::Value;

// The unsigned constants are reinterpreted as 32-bit signed values, so the stored hResult comes
// out negative.
std::int32_t hresultOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return static_cast<std::int32_t>(0x80070002u);
        case EACCES:
        case EPERM:
            return static_cast<std::int32_t>(0x80070005u);
        default:
            return static_cast<std::int32_t>(0x80004005u);
    }
}

Document failure(int error, const std::string& source) {
    const std::int32_t code = hresultOf(error);
    // The code is logged as unsigned hex, for example 0x80070002 rather than its negative decimal
    // value.
    Log("device inventory failed (0x%08x) : %s", static_cast<unsigned>(code), source.c_str());
    Document document;
    document.SetObject();
    document.AddMember("hResult", code, document.GetAllocator());
    return document;
}

// The first line of a small system file, without trailing blanks; "" when unreadable.
std::string attribute(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // Only the first line is read. getline drops the newline that ends sysfs values, and trimRight
    // removes any leftover blanks or carriage return.
    if (!file || !std::getline(file, line)) {
        return {};
    }
    return std::string(trimRight(line, " \t\r"));
}

void addText(Value& object, const char* name, const std::string& text, Document& document) {
    if (!text.empty()) {
        object.AddMember(Value(name, document.GetAllocator()),
                         Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                               document.GetAllocator()),
                         document.GetAllocator());
    }
}

Document singleInstance(Value& object, Document& document) {
    document.SetArray();
    // PushBack moves `object` into the array and leaves it null. The strings were allocated from
    // `document`, so the array must stay inside that same document.
    document.PushBack(object, document.GetAllocator());
    // A Document cannot be copied, and a reference parameter is not moved implicitly on return.
    return std::move(document);
}

bool isFolder(const std::string& path, int& error) {
    struct stat info {};
    // stat follows links, so a link that points to a folder counts as a folder.
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    return true;
}

// "MM/DD/YYYY" as a CIM date-time ("YYYYMMDD000000.000000+000"); other texts stay as they are.
std::string cimDate(const std::string& text) {
    unsigned month = 0;
    unsigned day = 0;
    unsigned year = 0;
    char extra = 0;
    // Exactly three conversions means nothing follows the year. For example, "03/15/2019" gives
    // "20190315000000.000000+000", while "03/15/2019x" fills `extra`, returns 4 and is kept as
    // written.
    if (std::sscanf(text.c_str(), "%2u/%2u/%4u%c", &month, &day, &year, &extra) != 3) {
        return text;
    }
    char date[32];
    std::snprintf(date, sizeof date, "%04u%02u%02u000000.000000+000", year, month, day);
    return date;
}

unsigned hexAttribute(const std::string& path, bool& ok) {
    const std::string text = attribute(path);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // `ok` only ever goes from true to false, so one bad file across the five calls is remembered.
    // The end check rejects trailing characters, and strtoul also accepts the "0x" prefix that
    // sysfs writes.
    ok = ok && !text.empty() && end != nullptr && *end == '\0';
    return static_cast<unsigned>(value);
}

std::string pnpDeviceId(const std::string& device, const std::string& address) {
    bool ok = true;
    const unsigned vendor = hexAttribute(device + "/vendor", ok);
    const unsigned id = hexAttribute(device + "/device", ok);
    const unsigned subsystemVendor = hexAttribute(device + "/subsystem_vendor", ok);
    const unsigned subsystemDevice = hexAttribute(device + "/subsystem_device", ok);
    const unsigned revision = hexAttribute(device + "/revision", ok);
    if (!ok) {
        return {};
    }
    char text[96];
    // SUBSYS puts the subsystem device before its vendor. For example, vendor 0x1234, device
    // 0x5678, subsystem vendor 0x1111, subsystem device 0x2222 and revision 0xa1 at address
    // 0000:01:00.0 give PCI\VEN_1234&DEV_5678&SUBSYS_22221111&REV_A1\0000:01:00.0.
    std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\",
                  vendor & 0xFFFF, id & 0xFFFF, subsystemDevice & 0xFFFF, subsystemVendor & 0xFFFF,
                  revision & 0xFF);
    return text + address;
}

std::string driverName(const std::string& device) {
    char target[4096];
    // readlink adds no terminator, so `length` bounds the string. When there is no link, no driver
    // is bound and the property is left out.
    const ssize_t length = ::readlink((device + "/driver").c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return {};
    }
    const std::string link(target, static_cast<std::size_t>(length));
    // The driver is the link's last component. If the text has no '/', npos + 1 wraps to 0 and the
    // whole text is kept.
    return link.substr(link.find_last_of('/') + 1);
}

}  // namespace

Document boardInventory(const InventorySources& sources) {
    const std::string folder = sources.sysfs + "/class/dmi/id";
    int error = 0;
    if (!isFolder(folder, error)) {
        return failure(error, folder);
    }
    Document document;
    Value board(rapidjson::kObjectType);
    addText(board, "Manufacturer", attribute(folder + "/board_vendor"), document);
    addText(board, "Product", attribute(folder + "/board_name"), document);
    addText(board, "Version", attribute(folder + "/board_version"), document);
    addText(board, "SerialNumber", attribute(folder + "/board_serial"), document);
    return singleInstance(board, document);
}

Document biosInventory(const InventorySources& sources) {
    const std::string folder = sources.sysfs + "/class/dmi/id";
    int error = 0;
    if (!isFolder(folder, error)) {
        return failure(error, folder);
    }
    Document document;
    Value bios(rapidjson::kObjectType);
    const std::string version = attribute(folder + "/bios_version");
    addText(bios, "Manufacturer", attribute(folder + "/bios_vendor"), document);
    addText(bios, "Name", version, document);
    addText(bios, "SMBIOSBIOSVersion", version, document);
    addText(bios, "ReleaseDate", cimDate(attribute(folder + "/bios_date")), document);
    addText(bios, "SerialNumber", attribute(folder + "/product_serial"), document);
    return singleInstance(bios, document);
}

Document videoControllerInventory(const InventorySources& sources) {
    const std::string folder = sources.sysfs + "/bus/pci/devices";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return failure(errno, folder);
    }
    std::vector<std::string> addresses;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') {
            addresses.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    // Sorting the bus addresses fixes the order, so VideoController numbers stay the same between
    // runs on the same hardware.
    std::sort(addresses.begin(), addresses.end());

    Document document;
    document.SetArray();
    int index = 0;
    for (const std::string& address : addresses) {
        const std::string device = folder + "/" + address;
        // PCI class 0x03xxxx means a display device. Other devices are skipped without using up an
        // index, so the numbering runs 1, 2, ... over display devices only.
        if (attribute(device + "/class").rfind("0x03", 0) != 0) {
            continue;
        }
        Value controller(rapidjson::kObjectType);
        addText(controller, "DeviceID", "VideoController" + std::to_string(++index), document);
        addText(controller, "PNPDeviceID", pnpDeviceId(device, address), document);
        addText(controller, "InstalledDisplayDrivers", driverName(device), document);
        document.PushBack(controller, document.GetAllocator());
    }
    return document;
}

Document operatingSystemInventory(const InventorySources& sources) {
    std::optional<std::string> osRelease;
    if (sources.osRelease.empty()) {
        osRelease = readOsRelease();
    } else if (std::ifstream file(sources.osRelease, std::ios::binary); file) {
        std::ostringstream content;
        content << file.rdbuf();
        osRelease = content.str();
    }
    if (!osRelease) {
        // Any failure to read os-release is reported as a missing file (0x80070002), whatever the
        // actual cause.
        return failure(ENOENT, sources.osRelease.empty() ? "os-release" : sources.osRelease);
    }
    utsname names{};
    // If uname fails, BuildNumber and CSName are empty and so left out; the caption still comes
    // from the parsed os-release.
    const bool named = uname(&names) == 0;
    Document document;
    Value system(rapidjson::kObjectType);
    addText(system, "Caption", prettyNameOf(parseOsRelease(*osRelease)), document);
    addText(system, "Version", SystemInfo::getOsVersion(), document);
    addText(system, "BuildNumber", named ? names.release : "", document);
    addText(system, "CSName", named ? names.nodename : "", document);
    return singleInstance(system, document);
}

}  // namespace Launcher
