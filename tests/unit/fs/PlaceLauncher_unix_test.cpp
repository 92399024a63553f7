// The first update step, run inside a copy of this test program that plays the launcher:
// its executable is renamed, copied and replaced for real.
#include "update/PlaceLauncher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FsTestSupport.h"
#include "config/Config.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"

namespace {

namespace fsys = std::filesystem;
using FsTest::readAll;
using LauncherTest::inCopiedRun;
using LauncherTest::runCurrentTestInCopy;

// Where the launcher folder of a case lives: a scratch folder, or one under the Linux
// stand-in for the program-files folder.
enum class Place { scratch, programFiles };

struct PlaceCase {
    const char* name;
    Place place;
    const char* executableName;
    std::map<std::string, std::string> launcherFiles;  // name -> content; "/" ends a folder
    std::map<std::string, std::string> binFiles;       // already in the per-user bin folder
    bool writeDenied;
    Launcher::RESULT_CODE expected;
    std::vector<std::string> launcherFilesAfter;  // must exist
    std::vector<std::string> launcherFilesGone;
    std::map<std::string, std::optional<std::string>> binAfter;  // content; nullopt = absent
};

// The program itself is large; a file holding more than this is the copied executable.
constexpr std::uintmax_t kExecutableSize = 100000;
const std::string kExecutable = "<the executable>";

std::ostream& operator<<(std::ostream& out, const PlaceCase& c) {
    return out << c.name;
}

const std::vector<PlaceCase> kCases = {
    {"RenamesSetupExe",
     Place::scratch,
     "setup.exe",
     {},
     {},
     false,
     Launcher::SUCCESS,
     {"launcher.exe"},
     {"setup.exe"},
     {}},
    {"ReplacesOlderLauncher",
     Place::scratch,
     "setup.exe",
     {{"launcher.exe", "old build"}},
     {},
     false,
     Launcher::SUCCESS,
     {"launcher.exe"},
     {"setup.exe"},
     {}},
    {"LeavesLauncherExeAlone",
     Place::scratch,
     "launcher.exe",
     {},
     {},
     false,
     Launcher::SUCCESS,
     {"launcher.exe"},
     {},
     {}},
    {"DeniedFolderAsksForElevation",
     Place::scratch,
     "launcher.exe",
     {},
     {},
     true,
     Launcher::NEED_RERUN,
     {"launcher.exe"},
     {},
     {}},
    {"ProgramFilesWithMarkerMakesPerUserCopy",
     Place::programFiles,
     "launcher.exe",
     {{"patchw32.dll", "marker"}, {"launcher.ini", "[config]\n"}, {"favicon.ico", "new icon"}},
     {{"favicon.ico", "old icon"}},
     false,
     Launcher::NEED_RERUN_IN_APPDATA,
     {"launcher.exe", "patchw32.dll"},
     {},
     {{"launcher.exe", kExecutable},
      {"launcher.ini", "[config]\n"},
      {"favicon.ico", "old icon"},
      {"Launcher_bg.bmp", std::nullopt}}},
    {"ProgramFilesWithoutMarker",
     Place::programFiles,
     "launcher.exe",
     {},
     {},
     false,
     Launcher::SUCCESS,
     {"launcher.exe"},
     {},
     {{"launcher.exe", std::nullopt}}},
    {"ProgramFilesMarkerThatIsAFolder",
     Place::programFiles,
     "launcher.exe",
     {{"patchw32.dll/", ""}},
     {},
     false,
     Launcher::SUCCESS,
     {"launcher.exe"},
     {},
     {{"launcher.exe", std::nullopt}}},
    {"ProgramFilesDeniedWithoutMarker",
     Place::programFiles,
     "setup.exe",
     {},
     {},
     true,
     Launcher::NEED_RERUN,
     {"launcher.exe"},
     {"setup.exe"},
     {}},
};

class PlaceLauncherInCopy : public ::testing::TestWithParam<PlaceCase> {};

// A folder under /opt, removed at the end; empty when /opt cannot be written here.
class ProgramFilesFolder {
public:
    ProgramFilesFolder() {
        LauncherTest::ScratchFolder probe("name");
        path_ = fsys::path("/opt") / probe.path().filename();
        std::error_code error;
        if (!fsys::create_directories(path_, error)) {
            path_.clear();
        }
    }
    ~ProgramFilesFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            fsys::remove_all(path_, ignored);
        }
    }
    const fsys::path& path() const { return path_; }

private:
    fsys::path path_;
};

TEST_P(PlaceLauncherInCopy, PlacesTheExecutable) {
    const PlaceCase& c = GetParam();
    if (!inCopiedRun()) {
        LauncherTest::ScratchFolder scratch("place");
        ProgramFilesFolder programFiles;
        fsys::path folder = scratch / "L";
        if (c.place == Place::programFiles) {
            if (programFiles.path().empty()) {
                GTEST_SKIP() << "/opt cannot be written here";
            }
            folder = programFiles.path() / "X";
        }
        for (const auto& [name, content] : c.launcherFiles) {
            if (name.back() == '/') {
                fsys::create_directories(folder / name);
            } else {
                fsys::create_directories(folder);
                std::ofstream(folder / name, std::ios::binary) << content;
            }
        }
        const auto bin = scratch / "data" / "VQX" / "bin";
        for (const auto& [name, content] : c.binFiles) {
            scratch.write("data/VQX/bin/" + name, content);
        }
        const auto run = runCurrentTestInCopy(folder, c.executableName,
                                              {{"XDG_DATA_HOME", (scratch / "data").string()},
                                               {"TEST_WRITE_DENIED", c.writeDenied ? "1" : "0"}});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        for (const auto& name : c.launcherFilesAfter) {
            EXPECT_TRUE(fsys::exists(folder / name)) << name;
        }
        EXPECT_GT(fsys::file_size(folder / "launcher.exe"), kExecutableSize);
        for (const auto& name : c.launcherFilesGone) {
            EXPECT_FALSE(fsys::exists(folder / name)) << name;
        }
        for (const auto& [name, content] : c.binAfter) {
            if (!content) {
                EXPECT_FALSE(fsys::exists(bin / name)) << name;
            } else if (*content == kExecutable) {
                EXPECT_GT(fsys::file_size(bin / name), kExecutableSize) << name;
            } else {
                EXPECT_EQ(readAll(bin / name), *content) << name;
            }
        }
        return;
    }
    FsTest::WriteAccessHost host(FsTest::handedDown("TEST_WRITE_DENIED") == "1");
    Launcher::Config::getInstance().pathId = "VQX";
    EXPECT_EQ(Launcher::placeLauncher(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaceLauncherInCopy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
