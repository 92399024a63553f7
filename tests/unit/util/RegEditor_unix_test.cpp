#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "util/RegEditor.h"
#include "util/Text.h"

// The Linux store of the registry: files below the user's configuration folder.
namespace Launcher {
namespace {

namespace fs = std::filesystem;

std::set<std::string> openDescriptors() {
    std::set<std::string> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        descriptors.insert(entry.path().filename().string());
    }
    return descriptors;
}

std::set<fs::path> treeOf(const fs::path& root) {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries.insert(fs::relative(entry.path(), root));
    }
    return entries;
}

class RegistryStoreTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetEnvVar(L"XDG_CONFIG_HOME", nullptr);
        SetEnvVar(L"HOME", savedHome.c_str());
    }

    void useConfigHome(const std::string& configHome, const std::string& home) {
        SetEnvVar(L"XDG_CONFIG_HOME", Utf8ToWide(configHome).c_str());
        SetEnvVar(L"HOME", Utf8ToWide(home).c_str());
    }

    const std::wstring savedHome = GetEnvVar(L"HOME");
    LauncherTest::ScratchFolder scratch{"registry-store"};
};

TEST_F(RegistryStoreTest, KeysAreFoldersBelowTheConfigurationHome) {
    struct Case {
        const char* label;
        std::string configHome;
        fs::path expectedStore;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", (scratch / "config").string(), scratch / "config"},
        {"relative XDG_CONFIG_HOME is ignored", "relative/config", scratch / "home/.config"},
        {"no XDG_CONFIG_HOME", "", scratch / "home/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(scratch / "config");
        fs::remove_all(scratch / "home");
        useConfigHome(c.configHome, (scratch / "home").string());
        ASSERT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), kRegSuccess);
        EXPECT_TRUE(fs::is_regular_file(c.expectedStore /
                                        "ZOzar.Launcher/registry/HKCU/software/kavo/%values"));
    }
}

TEST_F(RegistryStoreTest, KeyNamesCannotReachOutOfTheStore) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    CRegEditor editor;
    ASSERT_EQ(editor.CreateKey(RegRoot::CurrentUser, "Software\\..\\..\\..\\a/b\\%2e\\.\\x"),
              kRegSuccess);
    ASSERT_EQ(editor.SetValue("v", kRegSz, "1", 1), kRegSuccess);
    editor.Release();
    EXPECT_EQ(
        treeOf(scratch.path()),
        (std::set<fs::path>{
            "config", "config/ZOzar.Launcher", "config/ZOzar.Launcher/registry",
            "config/ZOzar.Launcher/registry/HKCU", "config/ZOzar.Launcher/registry/HKCU/software",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E/%2E%2E",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E/%2E%2E/a%2Fb",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E/%2E%2E/a%2Fb/%252e",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E/%2E%2E/a%2Fb/%252e/%2E",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E/%2E%2E/a%2Fb/%252e/%2E/x",
            "config/ZOzar.Launcher/registry/HKCU/software/%2E%2E/%2E%2E/%2E%2E/a%2Fb/%252e/%2E/x/"
            "%values"}));
}

TEST_F(RegistryStoreTest, WritesLeaveNoTemporaryFileAndNoOpenDescriptor) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    const auto before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "ticket-text", 11), kRegSuccess);
        EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "ticket-text");
    }
    EXPECT_EQ(openDescriptors(), before);
    const fs::path key = scratch / "config/ZOzar.Launcher/registry/HKCU/software/kavo";
    EXPECT_EQ(treeOf(key), std::set<fs::path>{"%values"});
}

TEST_F(RegistryStoreTest, StoreFailuresComeBackAsWin32Codes) {
    // A file where the configuration folder should be: no key can be made below it.
    scratch.write("not-a-folder", "x");
    useConfigHome((scratch / "not-a-folder").string(), (scratch / "home").string());
    LauncherTest::CapturedLog log;
    EXPECT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "fail to call ::RegCreateKeyExA regKey : Software\\KAVO 0x3"});
}

TEST_F(RegistryStoreTest, ADamagedValuesFileIsReportedNotMisread) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    scratch.write("config/ZOzar.Launcher/registry/HKCU/software/kavo/%values", "1 6 99\nticket");
    LauncherTest::CapturedLog log;
    EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "");
    EXPECT_EQ(log.count("fail to call ::RegQueryValueExA name : ticket 0x3f7"), 1u);
    // Nor does a write drop the values it cannot read.
    EXPECT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), 0x3f7);
}

}  // namespace
}  // namespace Launcher
