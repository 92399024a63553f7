/*
 * Checks how the Linux folder lookups build their results from the environment: application data
 * from XDG_DATA_HOME or HOME, the desktop from XDG_DESKTOP_DIR or a user-dirs.dirs file under
 * XDG_CONFIG_HOME, plus the fixed program-files folder, free space, and a write onto a device.
 * EnvironmentOverride saves each variable's old value before changing it and restores all of them
 * in its destructor, so every table row starts from the same environment. Results come back as
 * optional wide strings and are narrowed before they are compared with the expected text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fs/FileOperations.h"
#include "fs/StorageLayout.h"
#include "fs/SystemFolders.h"
#include "support/ScratchFolder.h"

namespace {

using LauncherTest::ScratchFolder;

// Sets (or, with nullopt, unsets) environment variables and puts the old values back.
class EnvironmentOverride {
public:
    // The old value is captured before apply runs, so a second set of the same name saves the
    // first override rather than the original value.
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // A later setenv may overwrite the string getenv returned, so it is copied into the
        // optional at once.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    // Restores the newest entry first: after set("HOME","a") and then set("HOME","b"), "a" is put
    // back and then the original, which is the value that remains.
    ~EnvironmentOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            apply(it->first, it->second);
        }
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each wide character becomes one char, which leaves the ASCII paths of these cases unchanged; an
// empty optional stays empty.
std::optional<std::string> narrow(const std::optional<std::wstring>& wide) {
    if (!wide) {
        return std::nullopt;
    }
    return std::string(wide->begin(), wide->end());
}

TEST(LinuxSystemFolders, ApplicationDataFollowsTheXdgDataHome) {
    struct Case {
        const char* label;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // Only an absolute, non-empty XDG_DATA_HOME is used as it is; otherwise HOME plus
    // "/.local/share" is used, so "relative/data" with HOME "/home/u" gives
    // "/home/u/.local/share", and without a usable HOME the result is empty.
    const std::vector<Case> cases = {
        {"explicit data home", "/srv/data", "/home/u", "/srv/data"},
        {"relative data home is ignored", "relative/data", "/home/u", "/home/u/.local/share"},
        {"empty data home", "", "/home/u", "/home/u/.local/share"},
        {"unset data home", std::nullopt, "/home/u", "/home/u/.local/share"},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt},
        // The password database is not asked, and a relative home is no home either.
        {"relative home", std::nullopt, "home/u", std::nullopt},
        {"empty home", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each row's variables are restored before the next row sets
        // its own.
        EnvironmentOverride env;
        env.set("XDG_DATA_HOME", c.dataHome);
        env.set("HOME", c.home);
        EXPECT_EQ(narrow(Launcher::SystemFolders::applicationData()), c.expected) << c.label;
    }
}

TEST(LinuxSystemFolders, DesktopFollowsTheXdgUserDirectories) {
    ScratchFolder scratch("xdg-desktop");
    const std::string config = (scratch / "config").string();
    scratch.write("config/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    scratch.write("absolute/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/data/desk\"\n");
    scratch.write("bad/user-dirs.dirs", "XDG_DESKTOP_DIR=\"relative/desk\"\n");
    struct Case {
        const char* label;
        std::optional<std::string> desktopVariable;
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // The variable takes priority over the file. Inside the file "$HOME" is replaced by HOME, so
    // "$HOME/Schreibtisch" becomes "/home/u/Schreibtisch". A relative entry or a missing file
    // falls back to HOME plus "/Desktop", and without HOME the result is empty even though the
    // file can be read.
    const std::vector<Case> cases = {
        {"variable wins", "/mnt/desk", config, "/home/u", "/mnt/desk"},
        {"user-dirs with $HOME", std::nullopt, config, "/home/u", "/home/u/Schreibtisch"},
        {"user-dirs absolute", std::nullopt, (scratch / "absolute").string(), "/home/u",
         "/data/desk"},
        {"user-dirs relative falls back", std::nullopt, (scratch / "bad").string(), "/home/u",
         "/home/u/Desktop"},
        {"no user-dirs file", std::nullopt, (scratch / "none").string(), "/home/u",
         "/home/u/Desktop"},
        {"no home", std::nullopt, config, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EnvironmentOverride env;
        env.set("XDG_DESKTOP_DIR", c.desktopVariable);
        env.set("XDG_CONFIG_HOME", c.configHome);
        env.set("HOME", c.home);
        EXPECT_EQ(narrow(Launcher::SystemFolders::desktop()), c.expected) << c.label;
    }
}

TEST(LinuxSystemFolders, ProgramFilesAndFreeSpace) {
    EXPECT_EQ(Launcher::SystemFolders::programFiles(), std::optional<std::wstring>(L"/opt"));
    EXPECT_EQ(Launcher::programFilesDirectory(), L"/opt");
    EXPECT_GT(Launcher::SystemFolders::freeBytes(L"/tmp"), 0u);
    // A folder that does not exist reports 0 free bytes instead of raising an error.
    EXPECT_EQ(Launcher::SystemFolders::freeBytes(L"/no/such/folder/here"), 0u);
}

// A device where a file belongs (here one that reports every write as a full disk) is a
// failure, and the device stays as it is.
TEST(WriteFileBytesUnix, DeviceWhereTheFileBelongsIsRefused) {
    const std::string data(100, 'x');
    EXPECT_FALSE(Launcher::writeFileBytes(data.data(), data.size(), L"/dev/full"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
