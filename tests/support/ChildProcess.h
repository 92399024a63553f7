#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace LauncherTest {

struct ChildRun {
    // -1 when the process could not be started or did not end normally.
    int exitCode = -1;
    // Everything the process wrote to its standard output, byte for byte.
    std::string standardOutput;
};

// Environment changes for a child: each name is set to its value, or removed from the
// inherited environment when the value is empty.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

// Runs `executable` with `arguments` in `workingDirectory` and waits for it to end. Its
// standard output is captured; standard error goes where this process's goes.
ChildRun runChild(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::filesystem::path& workingDirectory,
                  const ChildEnvironment& environment);

}  // namespace LauncherTest
