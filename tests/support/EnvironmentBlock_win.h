#pragma once

#include <string>

#include "support/ChildProcess.h"

namespace LauncherTest {

// This process's environment with `changes` applied (each name set to its value, or removed
// when the value is empty), as the sorted block CreateProcessW takes with
// CREATE_UNICODE_ENVIRONMENT. Names compare without letter case, as the system compares them.
std::wstring environmentBlock(const ChildEnvironment& changes);

}  // namespace LauncherTest
