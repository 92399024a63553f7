#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Runs the current test again in a copy of the test executable placed in another folder.
// The launcher takes its own folder from its executable's path and keeps paths and log
// settings for the whole process, so what an installed launcher does shows only in a real
// process whose executable lives in a real launcher folder. The copy is that process, with
// fresh process-wide state, placed where the test wants the launcher folder to be:
//
//   TEST(Suite, Case) {
//       if (!LauncherTest::inCopiedRun()) {
//           auto run = LauncherTest::runCurrentTestInCopy(folder, "launcher.exe", {...});
//           ASSERT_EQ(run.exitCode, 0) << run.output;
//           ...check what the copy left on disk...
//           return;
//       }
//       ...the part that runs inside the copy, with gtest assertions...
//   }
namespace LauncherTest {

// True inside a copy started by runCurrentTestInCopy.
bool inCopiedRun();

struct CopiedRun {
    int exitCode = -1;
    std::string output;  // standard output and error of the copy
};

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// Copies the running test executable to folder/name (replacing a file there) and runs only
// the current test in it, with `environment` added to (or replacing entries of) this
// process's environment, a name with an empty value being removed. Waits for the copy to end.
CopiedRun runCurrentTestInCopy(const std::filesystem::path& folder, const std::string& name,
                               const EnvironmentList& environment = {});

// The full gtest name of the running test, for --gtest_filter.
std::string currentTestFilter();

}  // namespace LauncherTest
