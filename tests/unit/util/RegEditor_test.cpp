/*
 * Checks CRegEditor and readRegString against a registry sandbox made for each test. Values
 * written through CreateKey and SetValue are read back through readRegString, or through OpenKey
 * and GetValue. The tests fix three rules: root names, key paths and value names match in any
 * letter case; a write replaces one value and leaves the others; each failed read leaves a known
 * set of log lines. Every test writes under keyPath below the current-user root, except the last,
 * which goes through RegKeyWrite to kMakerKey.
 */
#include "util/RegEditor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/UserSandbox.h"

namespace Launcher {
namespace {

// Each test works in a registry of its own (Linux: a store in a scratch folder), so nothing
// of the user's is touched.
class RegEditorTest : public ::testing::Test {
protected:
    // Opens a fresh editor for each write, so every call creates or opens the key and then sets
    // one value. bytes.size() is the stored length, so a terminating NUL is stored only when the
    // caller puts it in bytes. A failed ASSERT here ends only this helper, not the calling test.
    void store(const char* name, std::uint32_t type, const std::string& bytes) {
        CRegEditor editor;
        ASSERT_EQ(editor.CreateKey(RegRoot::CurrentUser, keyPath.c_str()), kRegSuccess);
        ASSERT_EQ(
            editor.SetValue(name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
            kRegSuccess);
    }

    // Declared before user because members are built in declaration order, and the sandbox is set
    // up on scratch.path().
    LauncherTest::ScratchFolder scratch{"registry"};
    LauncherTest::UserSandbox user{scratch.path()};
    const std::string keyPath = "Software\\KAVO.test";
};

TEST_F(RegEditorTest, RootNamesIgnoreLetterCase) {
    struct Case {
        const char* name;
        bool valid;
        RegRoot root;
    };
    // Only the short forms are accepted, in any letter case. The long name, the empty text and
    // null all fail.
    const Case cases[] = {
        {"HKCU", true, RegRoot::CurrentUser},
        {"hkcu", true, RegRoot::CurrentUser},
        {"HkLm", true, RegRoot::LocalMachine},
        {"HKCR", true, RegRoot::ClassesRoot},
        {"HKEY_CURRENT_USER", false, {}},
        {"", false, {}},
        {nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
        // Preset to a value that differs from what the HKCU and HKLM cases expect, so a call that
        // reports success without writing the output is caught. The output is not checked for
        // invalid cases.
        RegRoot root = RegRoot::ClassesRoot;
        EXPECT_EQ(regRootFromName(c.name, root), c.valid);
        if (c.valid) {
            EXPECT_EQ(root, c.root);
        }
    }
}

TEST_F(RegEditorTest, AStringComesBackAsStoredWhateverTheLetterCaseOfKeyAndName) {
    store("Ticket", kRegSz, "abc==");
    std::string upper = keyPath;
    // Upper-cases the key path byte by byte. The cast to unsigned char keeps std::toupper defined
    // for every byte value.
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The key path, the root and the value name all differ in letter case from what store used,
    // yet the same value is found.
    EXPECT_EQ(readRegString("hkcu", upper.c_str(), "TICKET"), "abc==");
}

TEST_F(RegEditorTest, AStoredTerminatingNulIsNotPartOfTheText) {
    // Three bytes are stored, the last one a NUL. The read drops the NUL and returns the two
    // letters.
    store("new_installed", kRegSz, std::string("ok\0", 3));
    EXPECT_EQ(readRegString("HKCU", keyPath.c_str(), "new_installed"), "ok");
}

TEST_F(RegEditorTest, AWriteReplacesTheValueAndKeepsTheOthers) {
    store("a", kRegSz, "first");
    store("b", kRegSz, "other");
    // Writes the name "a" again, in upper case. It overwrites the first value with a longer text
    // rather than adding a third value, and "b" stays as it was.
    store("A", kRegSz, "second, longer");
    EXPECT_EQ(readRegString("HKCU", keyPath.c_str(), "a"), "second, longer");
    EXPECT_EQ(readRegString("HKCU", keyPath.c_str(), "b"), "other");
}

TEST_F(RegEditorTest, FailedReadsGiveAnEmptyTextAndLogWhy) {
    store("number", kRegDword, std::string("\x01\x00\x00\x00", 4));
    store("empty", kRegSz, "");
    const std::string missingKey = keyPath + "\\missing";
    struct Case {
        const char* label;
        const char* root;
        std::string path;
        const char* name;
        std::vector<std::string> lines;
    };
    // Each case lists the expected log lines in order. Calls that reach the store log their own
    // line, with the error code in hex. The invalid root logs only the failed OpenKey. A value of
    // another type, or an empty string, fails inside GetValue.
    const Case cases[] = {
        {"missing key",
         "HKCU",
         missingKey,
         "ticket",
         {"fail to call ::RegOpenKeyExA regKey : " + missingKey + " 0x2",
          "ERROR_SUCCESS != regeditor.OpenKey(root, path)"}},
        {"invalid root",
         "HKXX",
         keyPath,
         "ticket",
         {"ERROR_SUCCESS != regeditor.OpenKey(root, path)"}},
        {"missing value",
         "HKCU",
         keyPath,
         "ticket",
         {"fail to call ::RegQueryValueExA name : ticket 0x2",
          "ERROR_SUCCESS != regeditor.GetValue(name, value)"}},
        {"another type",
         "HKCU",
         keyPath,
         "number",
         {"ERROR_SUCCESS != regeditor.GetValue(name, value)"}},
        {"empty string",
         "HKCU",
         keyPath,
         "empty",
         {"dwLen == 0", "ERROR_SUCCESS != regeditor.GetValue(name, value)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made inside the loop so each case sees only its own log lines.
        LauncherTest::CapturedLog log;
        EXPECT_EQ(readRegString(c.root, c.path.c_str(), c.name), "");
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST_F(RegEditorTest, GetValueLeavesTheTextAloneForAnotherType) {
    store("number", kRegDword, std::string("\x07\x00\x00\x00", 4));
    CRegEditor editor;
    ASSERT_EQ(editor.OpenKey("HKCU", keyPath.c_str()), kRegSuccess);
    LauncherTest::CapturedLog log;
    std::string value = "before";
    // The call succeeds, but the text keeps its old content. The log names the expected REG_SZ and
    // the stored type, shown as 0x4 for the kRegDword value that store wrote.
    EXPECT_EQ(editor.GetValue("number", value, 4), kRegSuccess);
    EXPECT_EQ(value, "before");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"type mismatch REG_SZ != 0x4"});
}

TEST_F(RegEditorTest, OperationsWithoutAnOpenKeyFail) {
    CRegEditor editor;
    std::string value;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Only GetValue is held to the exact code kRegInvalidParameter; QueryValue and SetValue only
    // have to fail.
    EXPECT_EQ(editor.GetValue("ticket", value, 10), kRegInvalidParameter);
    EXPECT_NE(editor.QueryValue("ticket", type, size), kRegSuccess);
    EXPECT_NE(editor.SetValue("ticket", kRegSz, "x", 1), kRegSuccess);
}

TEST_F(RegEditorTest, TheTicketGoesUnderTheMakersKey) {
    // The length argument limits what is stored. Of the ten digits, only the first 4 bytes,
    // "0123", become the ticket value.
    ASSERT_EQ(CRegEditor::RegKeyWrite(RegRoot::CurrentUser, "0123456789", 4), kRegSuccess);
    EXPECT_EQ(readRegString("HKCU", kMakerKey, "ticket"), "0123");
}

}  // namespace
}  // namespace Launcher
