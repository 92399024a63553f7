/*
 * Linux-only tests of how readProfileString decodes the bytes of the file. The text is read as
 * UTF-8 and a leading byte-order mark is skipped. The 259-character limit counts decoded
 * characters, not bytes. A value that is not valid UTF-8 is logged and read as empty without
 * spoiling other keys, and a folder in place of the file gives empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/IniFile.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"

namespace {

using namespace Launcher;
using LauncherTest::ScratchFolder;

// On Linux the file is UTF-8 text, the encoding of the system's file names and settings.
TEST(ProfileStringUnix, Utf8Text) {
    ScratchFolder folder{"ini"};
    const struct {
        std::string content;
        std::wstring expected;
    } cases[] = {
        {"\xEF\xBB\xBF[config]\ntag=a\n", L"a"},
        {"[config]\ntag=\xC3\xA9t\xC3\xA9\n", L"\u00e9t\u00e9"},
    };
    for (const auto& c : cases) {
        // The same file name is overwritten for each row, so each read sees only that row's text.
        const auto file = folder.write("launcher.ini", c.content);
        EXPECT_EQ(readProfileString(file.wstring(), L"config", L"tag"), c.expected);
    }
}

TEST(ProfileStringUnix, ValueCutAfter259Characters) {
    ScratchFolder folder{"ini"};
    std::string value;
    // 300 two-byte characters make 600 bytes; a cut at 259 wide characters shows that the limit
    // applies after decoding.
    for (int i = 0; i < 300; ++i) {
        value += "\xC3\xA9";  // two bytes, one character
    }
    const auto file = folder.write("launcher.ini", "[config]\ntag=" + value + "\n");
    EXPECT_EQ(readProfileString(file.wstring(), L"config", L"tag"), std::wstring(259, L'\u00e9'));
}

TEST(ProfileStringUnix, ValueNotUtf8IsLoggedAndIgnored) {
    ScratchFolder folder{"ini"};
    // The lone 0xE9 bytes are not valid UTF-8, so only the language value fails; tag in the same
    // file still reads as "ok".
    const auto file = folder.write("launcher.ini", "[config]\nlanguage=\xE9t\xE9\ntag=ok\n");
    LauncherTest::CapturedLog log;
    EXPECT_EQ(readProfileString(file.wstring(), L"config", L"language"), L"");
    // Exactly one log line for the failed conversion: the bad value is reported once and does not
    // fail the whole read silently.
    EXPECT_EQ(log.count("fail to convertString : "), 1u);
    EXPECT_EQ(readProfileString(file.wstring(), L"config", L"tag"), L"ok");
}

TEST(ProfileStringUnix, FolderInsteadOfFileGivesEmptyText) {
    ScratchFolder folder{"ini"};
    // A directory with the ini file's name cannot be read as a file and yields empty text.
    std::filesystem::create_directories(folder / "launcher.ini");
    EXPECT_EQ(readProfileString((folder / "launcher.ini").wstring(), L"config", L"tag"), L"");
}

}  // namespace
