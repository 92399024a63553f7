#include "telemetry/DeviceReport.h"

#include "telemetry/EventRecord.h"

namespace Launcher {

void reportDevice(const std::function<void(EventRecord&)>&) {
    // PLACEHOLDER until the system-information module exists (processor, memory, operating
    // system and hardware inventory): no "DEVICE" event is raised yet.
}

}  // namespace Launcher
