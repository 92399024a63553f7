#include "telemetry/DeviceReport.h"

#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/SystemInfo.h"

namespace Launcher {

void reportDevice(const std::function<void(EventRecord&)>& fillPlatformFields) {
    const std::uint64_t memory = SystemInfo::getTotalPhysicalMemory();
    const SystemInfo::CpuInfo& cpu = SystemInfo::getCpuInfo();
    // The brand registers are NUL-padded: the name ends at the first NUL.
    EventRecord record =
        Events::deviceEvent(SystemInfo::getOsName(), SystemInfo::getOsVersion(), cpu.vendor,
                            cpu.brand.c_str(), memory, memory >> 20, SystemInfo::getOsBit());
    if (fillPlatformFields) {
        fillPlatformFields(record);
    }
    enQueue(record, false);
}

}  // namespace Launcher
