#pragma once

#include <functional>

namespace Launcher {

class EventRecord;

// Device-report thread body: gathers the system information, lets the platform add its
// fields through `fillPlatformFields`, and raises the "DEVICE" event once.
void reportDevice(const std::function<void(EventRecord&)>& fillPlatformFields);

}  // namespace Launcher
