/*
 * Tests PreservedEntries, which carries named entries of a game folder through a cleaning.
 * preserve records each name as moved into the backup folder or kept in place, clearFolder removes
 * the rest, and restore brings the moved names back; the test calls them in that order. One
 * table-driven test runs each case in a fresh scratch folder and checks that only the preserved
 * names remain, with their data, and that the backup folder ends empty.
 */
#include "update/PreservedEntries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing folder yields no names, so a backup folder that was never made compares as empty.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The result is false when either stat fails, so a missing path never counts as the same device.
bool sameDevice(const fs::path& left, const fs::path& right) {
    struct stat a {
    }, b{};
    return ::stat(left.c_str(), &a) == 0 && ::stat(right.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

enum class Backup { SameVolume, OtherVolume, None };

// moved and kept list the names expected in movedNames and keptNames after preserve.
struct CleaningCase {
    const char* label;
    Backup backup;
    // Names of the game folder before, and names already in the backup folder.
    std::vector<std::string> inFolder;
    std::vector<std::string> inBackup;
    std::vector<std::string> moved;
    std::vector<std::string> kept;
};

// The cleaning of a game folder: everything goes except the kept names, which come through
// with their content however they could be kept.
TEST(PreservedEntriesTest, KeptEntriesSurviveTheCleaning) {
    // Used as the other volume only when it is a directory on a different device from the scratch
    // folder.
    const fs::path otherVolume = "/dev/shm";
    const CleaningCase cases[] = {
        {"moved aside and back",
         Backup::SameVolume,
         {"KQ.Storage", "old", "windows"},
         {},
         {"KQ.Storage", "windows"},
         {}},
        {"no backup folder: kept in place",
         Backup::None,
         {"KQ.Storage", "old"},
         {},
         {},
         {"KQ.Storage"}},
        {"left aside by an unfinished cleaning",
         Backup::SameVolume,
         {"old"},
         {"KQ.Storage"},
         {"KQ.Storage"},
         {}},
        // Last: it is skipped where no second volume exists.
        {"backup folder on another volume: kept in place",
         Backup::OtherVolume,
         {"KQ.Storage", "old", "windows"},
         {},
         {},
         {"KQ.Storage", "windows"}},
    };
    for (const CleaningCase& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherTest::ScratchFolder scratch("preserved");
        fs::path backup;
        if (c.backup == Backup::SameVolume) {
            backup = scratch / "backup";
        } else if (c.backup == Backup::OtherVolume) {
            if (!fs::is_directory(otherVolume) || sameDevice(otherVolume, scratch.path())) {
                // GTEST_SKIP returns from the whole test, so any case listed after this one would
                // never run.
                GTEST_SKIP() << "no second volume at " << otherVolume;
            }
            const fs::path base =
                otherVolume / ("launcher-preserved-" + std::to_string(::getpid()));
            fs::create_directories(base);
            backup = base;
        }
        const fs::path game = scratch / "Game";
        for (const std::string& name : c.inFolder) {
            // Each entry is a folder whose data file holds the entry's own name, so the final
            // check can tell entries apart.
            scratch.write("Game/" + name + "/data", name);
        }
        for (const std::string& name : c.inBackup) {
            scratch.write("backup/" + name + "/data", name);
        }
        // Both paths end with a slash. An empty backup path means there is no backup folder, and
        // the preserved names are then kept in place.
        PreservedEntries entries(game.wstring() + L"/",
                                 backup.empty() ? std::wstring() : backup.wstring() + L"/");

        // ".rum" exists in no case, so the counts show that an absent name is neither moved nor
        // kept. A name found only in the backup folder counts as moved.
        entries.preserve({L"KQ.Storage", L"windows", L".rum"});
        EXPECT_EQ(entries.movedNames.size(), c.moved.size());
        EXPECT_EQ(entries.keptNames.size(), c.kept.size());
        entries.clearFolder();
        EXPECT_TRUE(entries.restore());

        std::vector<std::string> expected = c.moved;
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entriesOf(game), expected);
        for (const std::string& name : expected) {
            EXPECT_EQ(readAll(game / name / "data"), name);
        }
        EXPECT_TRUE(entriesOf(backup).empty());
        if (c.backup == Backup::OtherVolume) {
            fs::remove_all(backup);
        }
    }
}

}  // namespace
}  // namespace Launcher
