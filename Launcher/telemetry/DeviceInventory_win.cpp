// The inventory comes from the Windows management queries, one query per field.
#include <set>
#include <string>

#include "telemetry/DeviceInventory.h"
#include "telemetry/WmiQuery_win.h"

namespace Launcher {

namespace {

// Class names that every instance repeats; they say nothing about the device.
const std::set<std::wstring>& excludedProperties() {
    static const std::set<std::wstring> names{L"SystemCreationClassName", L"CreationClassName"};
    return names;
}

bool isExcludedProperty(const wchar_t* name) {
    return name == nullptr || excludedProperties().count(name) != 0;
}

rapidjson::Document query(const char* wql) {
    return QueryWmi(&isExcludedProperty, wql);
}

}  // namespace

rapidjson::Document boardInventory(const InventorySources&) {
    return query("select * from win32_baseboard");
}

rapidjson::Document biosInventory(const InventorySources&) {
    return query("select * from win32_bios");
}

rapidjson::Document videoControllerInventory(const InventorySources&) {
    return query("select * from Win32_VideoController");
}

rapidjson::Document operatingSystemInventory(const InventorySources&) {
    return query(
        "select Caption, BuildNumber, Version, CodeSet, CSName, MUILanguages from "
        "Win32_OperatingSystem");
}

}  // namespace Launcher
