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

// By default: "launcher.exe" alone in a scratch folder that can be written, where it stays.
struct PlaceCase {
    // Printed as the parameter's name and, through the generator at the instantiation, used as the
    // test name, so each case needs a unique name made of letters, digits and underscores.
    const char* name = "";
    Place place = Place::scratch;
    // The name the copied test program gets in the launcher folder; the checks on launcher.exe
    // afterwards show whether it was renamed, overwritten or left in place.
    const char* executableName = "launcher.exe";
    std::map<std::string, std::string> launcherFiles = {};  // name -> content; "/" ends a folder
    // Each entry is written under data/VQX/bin in the scratch folder before the copy starts.
    std::map<std::string, std::string> binFiles = {};       // already in the per-user bin folder
    // Handed to the copy as TEST_WRITE_DENIED, "1" or "0", where it decides how the write-access
    // host is set up.
    bool writeDenied = false;
    // Compared with what placeLauncher returns inside the copy, not in the outer run.
    Launcher::RESULT_CODE expected = Launcher::SUCCESS;
    std::vector<std::string> launcherFilesAfter = {"launcher.exe"};  // must exist
    std::vector<std::string> launcherFilesGone = {};
    std::map<std::string, std::optional<std::string>> binAfter = {};  // content; nullopt = absent
};

// The program itself is large; a file holding more than this is the copied executable.
constexpr std::uintmax_t kExecutableSize = 100000;
// A marker value for binAfter: an entry holding it is checked by size against kExecutableSize
// instead of byte for byte.
const std::string kExecutable = "<the executable>";

// Lets gtest print a failing parameter as its case name.
std::ostream& operator<<(std::ostream& out, const PlaceCase& c) {
    return out << c.name;
}

const std::vector<PlaceCase> kCases = {
    {.name = "RenamesSetupExe", .executableName = "setup.exe", .launcherFilesGone = {"setup.exe"}},
    {.name = "ReplacesOlderLauncher",
     .executableName = "setup.exe",
     .launcherFiles = {{"launcher.exe", "old build"}},
     .launcherFilesGone = {"setup.exe"}},
    {.name = "LeavesLauncherExeAlone"},
    {.name = "DeniedFolderAsksForElevation", .writeDenied = true, .expected = Launcher::NEED_RERUN},
    {.name = "ProgramFilesWithMarkerMakesPerUserCopy",
     .place = Place::programFiles,
     .launcherFiles = {{"patchw32.dll", "marker"},
                       {"launcher.ini", "[config]\n"},
                       {"favicon.ico", "new icon"}},
     .binFiles = {{"favicon.ico", "old icon"}},
     .expected = Launcher::NEED_RERUN_IN_APPDATA,
     .launcherFilesAfter = {"launcher.exe", "patchw32.dll"},
     .binAfter = {{"launcher.exe", kExecutable},
                  {"launcher.ini", "[config]\n"},
                  {"favicon.ico", "old icon"},
                  {"Launcher_bg.bmp", std::nullopt}}},
    {.name = "ProgramFilesWithoutMarker",
     .place = Place::programFiles,
     .binAfter = {{"launcher.exe", std::nullopt}}},
    {.name = "ProgramFilesMarkerThatIsAFolder",
     .place = Place::programFiles,
     .launcherFiles = {{"patchw32.dll/", ""}},
     .binAfter = {{"launcher.exe", std::nullopt}}},
    {.name = "ProgramFilesDeniedWithoutMarker",
     .place = Place::programFiles,
     .executableName = "setup.exe",
     .writeDenied = true,
     .expected = Launcher::NEED_RERUN,
     .launcherFilesGone = {"setup.exe"}},
};

class PlaceLauncherInCopy : public ::testing::TestWithParam<PlaceCase> {};

// A folder under /opt, removed at the end; empty when /opt cannot be written here.
class ProgramFilesFolder {
public:
    // The scratch folder only lends its unique last path component; a folder of that name is made
    // directly under /opt.
    ProgramFilesFolder() {
        LauncherTest::ScratchFolder probe("name");
        path_ = fsys::path("/opt") / probe.path().filename();
        std::error_code error;
        // create_directories also returns false when the folder already exists, so a name clash
        // counts as an /opt that cannot be written, and the destructor then removes nothing.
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
        // In the outer run the folders are built, the copy is started with a prepared environment,
        // and the files it left behind are checked.
        LauncherTest::ScratchFolder scratch("place");
        ProgramFilesFolder programFiles;
        // Most cases use a launcher folder "L" inside the scratch folder; program-files cases move
        // it below /opt.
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
                // The folder is created first because ofstream does not create missing parent
                // folders.
                fsys::create_directories(folder);
                std::ofstream(folder / name, std::ios::binary) << content;
            }
        }
        // The copy finds this same folder because XDG_DATA_HOME points at scratch/data and its
        // pathId is set to "VQX".
        const auto bin = scratch / "data" / "VQX" / "bin";
        for (const auto& [name, content] : c.binFiles) {
            scratch.write("data/VQX/bin/" + name, content);
        }
        const auto run = runCurrentTestInCopy(folder, c.executableName,
                                              {{"XDG_DATA_HOME", (scratch / "data").string()},
                                               {"TEST_WRITE_DENIED", c.writeDenied ? "1" : "0"}});
        // The copy's output is attached, so a failure inside the copy shows up here.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        for (const auto& name : c.launcherFilesAfter) {
            EXPECT_TRUE(fsys::exists(folder / name)) << name;
        }
        // Holds in every case; in ReplacesOlderLauncher the 9-byte "old build" launcher.exe only
        // passes once the executable has overwritten it.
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
    // Inside the copy: reads back the flag the outer run passed under the same name.
    FsTest::WriteAccessHost host(FsTest::handedDown("TEST_WRITE_DENIED") == "1");
    Launcher::Config::getInstance().pathId = "VQX";
    EXPECT_EQ(Launcher::placeLauncher(), c.expected);
}

// Names each instance after its case, for example
// Cases/PlaceLauncherInCopy.PlacesTheExecutable/RenamesSetupExe.
INSTANTIATE_TEST_SUITE_P(Cases, PlaceLauncherInCopy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
