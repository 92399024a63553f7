#pragma once

#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace LauncherTest {

// This process's environment with `changes` applied (each name set to its value, or removed
// when the value is empty), as the "name=value" entries posix_spawn takes, sorted by name.
std::vector<std::string> environmentEntries(const ChildEnvironment& changes);

}  // namespace LauncherTest
