#pragma once

#include <string>

namespace Launcher {

// Makes the run identifier (new for every process) and the device identifier (kept per
// user) and stores them as the "$PUID" and "$UUID" common telemetry fields. Called once by
// the run's start-up, before the telemetry sender starts.
void prepareIdentity();

// 24 Base64 characters of 16 random bytes; empty until prepared.
const std::string& runIdentifier();

// UUID text kept for this user; empty until prepared or when none could be established.
const std::string& deviceIdentifier();

}  // namespace Launcher
