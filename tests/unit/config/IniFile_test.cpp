/*
 * Table-driven tests of readProfileString. Each ProfileCase writes its text to launcher.ini in a
 * scratch folder, then reads one key of one section and expects the given wide text. An empty
 * expected value stands both for a key that is absent and for one that is empty. The label names
 * each instantiated test and is what PrintTo prints, so every label must be unique and usable as a
 * test name.
 */
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/ScratchFolder.h"

namespace {

using namespace Launcher;
using LauncherTest::ScratchFolder;

// Rules that the Windows profile-string reader and the Linux reader share; on Windows the
// same table checks that the system reader behaves as the launcher expects.
struct ProfileCase {
    const char* label;
    std::string content;
    const wchar_t* section;
    const wchar_t* key;
    std::wstring expected;
};

// gtest calls this to print a parameter; without it a failure would dump the struct's raw bytes
// instead of the case's label.
void PrintTo(const ProfileCase& c, std::ostream* os) {
    *os << c.label;
}

class ProfileString : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileString, ReadsLikeTheWindowsReader) {
    const ProfileCase& c = GetParam();
    // Each instance gets its own scratch folder, so the file written by one case never meets
    // another case.
    ScratchFolder folder{"ini"};
    const auto file = folder.write("launcher.ini", c.content);
    EXPECT_EQ(readProfileString(file.wstring(), c.section, c.key), c.expected);
}

// A value of 300 characters, longer than the reader keeps; the long_value_cut case expects exactly
// the first 259.
const std::string kLong(300, 'v');

// The rules shown by the table: names match without regard to case, blanks around names and values
// are trimmed, and one matching pair of quotes is removed while an unmatched quote is kept. A
// semicolon starts a comment only at the beginning of a line. The first of two duplicate keys
// wins, and a key must match whole, not by prefix. Keys before any section header, or in another
// section, are not found.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileString,
    ::testing::Values(
        ProfileCase{"plain", "[config]\nlanguage=ko\n", L"config", L"language", L"ko"},
        ProfileCase{"crlf", "[config]\r\nlanguage=ko\r\ntag=x\r\n", L"config", L"language", L"ko"},
        ProfileCase{"names_ignore_case", "[Config]\nLANGUAGE=ko\n", L"CONFIG", L"language", L"ko"},
        ProfileCase{"blanks_trimmed", "  [config]  \n\t language \t=\t ko kr \t\n", L"config",
                    L"language", L"ko kr"},
        ProfileCase{"double_quotes_dropped", "[config]\ntag=\" a b \"\n", L"config", L"tag",
                    L" a b "},
        ProfileCase{"single_quotes_dropped", "[config]\ntag='x'\n", L"config", L"tag", L"x"},
        ProfileCase{"unmatched_quote_kept", "[config]\ntag=\"x\n", L"config", L"tag", L"\"x"},
        ProfileCase{"equals_in_value", "[config]\ntag=a=b\n", L"config", L"tag", L"a=b"},
        ProfileCase{"inline_semicolon_kept", "[config]\ntag=a ; b\n", L"config", L"tag", L"a ; b"},
        ProfileCase{"comment_line", "[config]\n;tag=a\ntag=b\n", L"config", L"tag", L"b"},
        ProfileCase{"first_of_duplicates", "[config]\ntag=a\ntag=b\n", L"config", L"tag", L"a"},
        ProfileCase{"empty_value", "[config]\ntag=\n", L"config", L"tag", L""},
        ProfileCase{"other_section", "[other]\ntag=a\n[config]\natag=b\n", L"config", L"tag", L""},
        ProfileCase{"before_any_section", "tag=a\n[config]\n", L"config", L"tag", L""},
        ProfileCase{"missing_key", "[config]\nlanguage=ko\n", L"config", L"tag", L""},
        ProfileCase{"key_prefix_only", "[config]\ntags=a\n", L"config", L"tag", L""},
        ProfileCase{"empty_file", "", L"config", L"tag", L""},
        ProfileCase{"last_line_unterminated", "[config]\ntag=end", L"config", L"tag", L"end"},
        ProfileCase{"long_value_cut", "[config]\ntag=" + kLong + "\n", L"config", L"tag",
                    std::wstring(259, L'v')}),
    [](const auto& info) { return std::string(info.param.label); });

// A path with no file behind it gives empty text rather than an error.
TEST(ProfileString, MissingFileGivesEmptyText) {
    ScratchFolder folder{"ini"};
    EXPECT_EQ(readProfileString((folder / "none.ini").wstring(), L"config", L"tag"), L"");
}

}  // namespace
