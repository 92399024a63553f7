#pragma once

#include <filesystem>
#include <string>

namespace LauncherTest {

// The target text stored in the symbolic link at `link`, as written when it was made; ""
// when there is no link there. (The standard library of the Windows toolchain cannot read
// links.)
std::wstring linkTarget(const std::filesystem::path& link);

}  // namespace LauncherTest
