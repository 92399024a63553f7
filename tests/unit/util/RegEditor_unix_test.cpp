/*
 * Checks the Linux store behind CRegEditor: where its file lies, that key names stay inside it,
 * and that writes leave no temporary files or open descriptors. It also covers how store failures
 * and a damaged file are reported, that non-UTF-8 data is refused, and how the older
 * folder-per-key store is carried into the file. Each test points XDG_CONFIG_HOME and HOME into a
 * scratch folder through useConfigHome, and TearDown restores them. The cases of one test change
 * these variables between writes, so the store location is taken from the environment at each
 * write.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "util/RegEditor.h"
#include "util/Text.h"

// The Linux store of the registry: one file in the user's configuration folder.
namespace Launcher {
namespace {

namespace fs = std::filesystem;

// Names the process's open descriptors. Taken before and after the writes, so any descriptor the
// store leaves open shows up as an extra name.
std::set<std::string> openDescriptors() {
    std::set<std::string> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        descriptors.insert(entry.path().filename().string());
    }
    return descriptors;
}

// Collects every file and folder under root, recursively, as paths relative to root, so a whole
// tree can be compared with a literal set.
std::set<fs::path> treeOf(const fs::path& root) {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries.insert(fs::relative(entry.path(), root));
    }
    return entries;
}

class RegistryStoreTest : public ::testing::Test {
protected:
    // Removes XDG_CONFIG_HOME and puts HOME back. If HOME was unset, savedHome is empty, and
    // SetEnvVar removes a variable that is given an empty value.
    void TearDown() override {
        SetEnvVar(L"XDG_CONFIG_HOME", nullptr);
        SetEnvVar(L"HOME", savedHome.c_str());
    }

    // An empty configHome removes XDG_CONFIG_HOME, because SetEnvVar removes a variable given an
    // empty value. The "no XDG_CONFIG_HOME" case relies on this.
    void useConfigHome(const std::string& configHome, const std::string& home) {
        SetEnvVar(L"XDG_CONFIG_HOME", Utf8ToWide(configHome).c_str());
        SetEnvVar(L"HOME", Utf8ToWide(home).c_str());
    }

    // Read when the fixture is built, before any test changes HOME.
    const std::wstring savedHome = GetEnvVar(L"HOME");
    LauncherTest::ScratchFolder scratch{"registry-store"};
};

TEST_F(RegistryStoreTest, TheStoreIsOneFileInTheConfigurationHome) {
    struct Case {
        const char* label;
        std::string configHome;
        fs::path expectedStore;
    };
    // Only an absolute XDG_CONFIG_HOME is used. A relative or missing one falls back to
    // HOME/.config.
    const Case cases[] = {
        {"XDG_CONFIG_HOME", (scratch / "config").string(), scratch / "config"},
        {"relative XDG_CONFIG_HOME is ignored", "relative/config", scratch / "home/.config"},
        {"no XDG_CONFIG_HOME", "", scratch / "home/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clearing both candidate folders first keeps a file left by an earlier case from passing
        // this one.
        fs::remove_all(scratch / "config");
        fs::remove_all(scratch / "home");
        useConfigHome(c.configHome, (scratch / "home").string());
        ASSERT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), kRegSuccess);
        EXPECT_TRUE(fs::is_regular_file(c.expectedStore / "ZOzar.Launcher/registry.json"));
    }
}

TEST_F(RegistryStoreTest, KeyNamesCannotReachOutOfTheStore) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    CRegEditor editor;
    // This path tries to climb out with "..", to make folders with "/", and to hide a dot as
    // "%2e". It is kept as a single key name inside the JSON file.
    ASSERT_EQ(editor.CreateKey(RegRoot::CurrentUser, "Software\\..\\..\\..\\a/b\\%2e\\.\\x"),
              kRegSuccess);
    ASSERT_EQ(editor.SetValue("v", kRegSz, "1", 1), kRegSuccess);
    editor.Release();
    // Only the store file exists afterwards; no folder was made for any part of the key.
    EXPECT_EQ(treeOf(scratch.path()), (std::set<fs::path>{"config", "config/ZOzar.Launcher",
                                                          "config/ZOzar.Launcher/registry.json"}));
    // Read back with different letter case, including in %2E, the same key and value are found.
    EXPECT_EQ(readRegString("HKCU", "software\\..\\..\\..\\A/B\\%2E\\.\\X", "v"), "1");
}

TEST_F(RegistryStoreTest, WritesLeaveNoTemporaryFileAndNoOpenDescriptor) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    // Snapshot taken before writing. It is compared at the end, so a descriptor leaked by any of
    // the three writes is caught.
    const auto before = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "ticket-text", 11), kRegSuccess);
        EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "ticket-text");
    }
    EXPECT_EQ(openDescriptors(), before);
    // No other file is left beside registry.json after the repeated writes.
    EXPECT_EQ(treeOf(scratch / "config/ZOzar.Launcher"), std::set<fs::path>{"registry.json"});
}

TEST_F(RegistryStoreTest, StoreFailuresComeBackAsWin32Codes) {
    // A file where the configuration folder should be: no key can be made below it.
    scratch.write("not-a-folder", "x");
    useConfigHome((scratch / "not-a-folder").string(), (scratch / "home").string());
    LauncherTest::CapturedLog log;
    // The store folder cannot be created below a file, so the write fails with code 3. The log
    // shows the create call for Software\KAVO, the key RegKeyWrite writes under.
    EXPECT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "fail to call ::RegCreateKeyExA regKey : Software\\KAVO 0x3"});
}

TEST_F(RegistryStoreTest, ADamagedStoreIsReportedNotMisread) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    // The store keeps each key as a lower-cased path with the root in front, as in
    // HKCU\software\kavo. Here the ticket's data is a number where text is expected.
    scratch.write("config/ZOzar.Launcher/registry.json",
                  R"({"HKCU\\software\\kavo":{"ticket":{"type":1,"data":7}}})");
    LauncherTest::CapturedLog log;
    EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "");
    // The read fails when opening the key, and code 0x3f7 is logged once. The write below returns
    // the same code rather than replacing a store it could not read.
    EXPECT_EQ(log.count("fail to call ::RegOpenKeyExA regKey : Software\\KAVO 0x3f7"), 1u);
    // Nor does a write drop the values it cannot read.
    EXPECT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), 0x3f7);
}

// The store holds text: a value of other bytes is refused, and the stored ones stay.
TEST_F(RegistryStoreTest, AValueThatIsNotUtf8IsRefused) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    ASSERT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "t", 1), kRegSuccess);
    // The byte 0xE9 on its own is not valid UTF-8, so the write is refused with
    // kRegInvalidParameter. The ticket written just before still reads "t".
    EXPECT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "caf\xE9", 4), kRegInvalidParameter);
    EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "t");
}

// Earlier versions kept a folder per key with a "%values" file; what they stored is read
// until the first write, which carries it into the one file.
TEST_F(RegistryStoreTest, TheFolderStoreOfEarlierVersionsIsCarriedOver) {
    useConfigHome((scratch / "config").string(), (scratch / "home").string());
    // A legacy %values file for HKCU\software\kavo, stored under lower-cased folders. In its
    // header, 6 and 8 equal the lengths of "ticket" and "T1CK3T==".
    scratch.write("config/ZOzar.Launcher/registry/HKCU/software/kavo/%values",
                  "1 6 8\nticketT1CK3T==\n");
    // The slash in the key name A/B is stored as %2F in the folder name. This is the key
    // Software\KAVO\VQX\A/B that is read at the end.
    scratch.write("config/ZOzar.Launcher/registry/HKCU/software/kavo/vqx/a%2Fb/%values",
                  "1 13 2\nnew_installedok\n");
    // Its header claims 99 bytes, but only one byte follows. The carry-over does not stop on it,
    // because the write below still succeeds.
    scratch.write("config/ZOzar.Launcher/registry/HKCU/software/damaged/%values", "1 6 99\nx");

    // Before any write, the value is read straight from the folder store.
    EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "T1CK3T==");
    CRegEditor editor;
    ASSERT_EQ(editor.CreateKey(RegRoot::CurrentUser, "Software\\KAVO\\VQX\\A/B"), kRegSuccess);
    // This first write carries every legacy value into registry.json, not only the values of the
    // key being written.
    ASSERT_EQ(editor.SetValue("other", kRegDword, "\x01\0\0\0", 4), kRegSuccess);
    editor.Release();

    ASSERT_TRUE(fs::is_regular_file(scratch / "config/ZOzar.Launcher/registry.json"));
    // With the folders gone, both legacy values can only come from the file.
    fs::remove_all(scratch / "config/ZOzar.Launcher/registry");
    EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "T1CK3T==");
    EXPECT_EQ(readRegString("HKCU", "Software\\KAVO\\VQX\\A/B", "new_installed"), "ok");
}

}  // namespace
}  // namespace Launcher
