/*
 * Checks the text-only path helpers: splitting a path into parent and name on either separator,
 * joining a folder and a name with the native separator, normalising folder texts, joining
 * arguments and matching prefixes without regard to case. Expected results that depend on the
 * platform are written with '|' and turned into the native separator, so one table holds on every
 * target.
 */
#include "fs/PathText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Platform.h"

namespace {

using Launcher::Platform::kPathSeparator;

// Replaces '|' by the native separator, so one table serves both targets.
std::wstring native(std::wstring text) {
    // Only '|' is replaced; all other characters, including existing separators, stay as written.
    for (auto& c : text) {
        if (c == L'|') {
            c = kPathSeparator;
        }
    }
    return text;
}

// The parent keeps its trailing separator, and a path ending in a separator yields its last
// folder, separator included, as the name; for example "C:\\A\\B\\" splits into "C:\\A\\" and
// "B\\".
TEST(PathText, ParentAndNameAcceptBothSeparators) {
    struct Case {
        std::wstring path;
        std::wstring parent;
        std::wstring name;
    };
    // A bare name has an empty parent, and "/" alone is all name with no parent.
    const std::vector<Case> cases = {
        {L"C:\\A\\B\\launcher.exe", L"C:\\A\\B\\", L"launcher.exe"},
        {L"C:\\A\\B\\", L"C:\\A\\", L"B\\"},
        {L"C:\\A\\Loader\\", L"C:\\A\\", L"Loader\\"},
        {L"launcher.exe", L"", L"launcher.exe"},
        {L"/a/b/full.zip", L"/a/b/", L"full.zip"},
        {L"C:\\Program Files\\My Launcher\\x.exe", L"C:\\Program Files\\My Launcher\\", L"x.exe"},
        {L"/home/u/dir/", L"/home/u/", L"dir/"},
        {L"C:/mixed\\style/file", L"C:/mixed\\style/", L"file"},
        {L"/x", L"/", L"x"},
        {L"/", L"", L"/"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::parentPath(c.path), c.parent)
            << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(Launcher::fileName(c.path), c.name) << std::string(c.path.begin(), c.path.end());
        // The narrow overloads must split the same way as the wide ones.
        const std::string narrow(c.path.begin(), c.path.end());
        EXPECT_EQ(Launcher::parentPath(narrow), std::string(c.parent.begin(), c.parent.end()));
        EXPECT_EQ(Launcher::fileName(narrow), std::string(c.name.begin(), c.name.end()));
    }
}

// joinPath drops every trailing separator from the folder and adds one native separator; for
// example "/opt/x///" and "launcher.exe" give "/opt/x" plus the native separator plus
// "launcher.exe".
TEST(PathText, JoinPathAndFolderTexts) {
    struct Case {
        std::wstring folder;
        std::wstring name;
        std::wstring joined;
    };
    // An empty folder gives an empty result, not the bare name, and an empty name returns the
    // folder unchanged; "/" loses its only separator first, so the result starts with one native
    // separator.
    const std::vector<Case> cases = {
        {L"C:\\A\\\\", L"launcher.exe", native(L"C:\\A|launcher.exe")},
        {L"/opt/x///", L"launcher.exe", native(L"/opt/x|launcher.exe")},
        {L"C:\\A", L"launcher.exe", native(L"C:\\A|launcher.exe")},
        {L"", L"launcher.exe", L""},
        {L"C:\\A", L"", L"C:\\A"},
        {L"/", L"etc", native(L"|etc")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Launcher::joinPath(c.folder, c.name), c.joined)
            << std::string(c.folder.begin(), c.folder.end());
    }
    // asFolderPath ends the text in exactly one native separator; "///" shrinks to a single one
    // and an empty text stays empty.
    EXPECT_EQ(Launcher::asFolderPath(L"/data/launcher//"), native(L"/data/launcher|"));
    EXPECT_EQ(Launcher::asFolderPath(L"/data/launcher"), native(L"/data/launcher|"));
    EXPECT_EQ(Launcher::asFolderPath(L"///"), native(L"|"));
    EXPECT_EQ(Launcher::asFolderPath(L""), L"");
    // Trailing separators of both kinds are removed together.
    EXPECT_EQ(Launcher::withoutTrailingSeparators(L"C:\\A\\/"), L"C:\\A");
}

// Arguments are joined with single spaces and no quoting, so "two words" stays unquoted and an
// empty argument shows as a double space.
TEST(PathText, JoinArgumentsWithoutQuoting) {
    EXPECT_EQ(Launcher::joinArguments({}), L"");
    EXPECT_EQ(Launcher::joinArguments({L"rerun"}), L"rerun");
    EXPECT_EQ(Launcher::joinArguments({L"-a", L"two words", L"", L"z"}), L"-a two words  z");
}

// The prefix is matched at the start only, ignoring ASCII case; an empty prefix always matches,
// and a text shorter than the prefix never does.
TEST(PathText, PrefixIgnoresAsciiCase) {
    EXPECT_TRUE(Launcher::pathStartsWithNoCase(L"c:\\program files\\X\\", L"C:\\Program Files"));
    EXPECT_TRUE(Launcher::pathStartsWithNoCase(L"/opt/x", L""));
    EXPECT_FALSE(Launcher::pathStartsWithNoCase(L"/op", L"/opt"));
    EXPECT_FALSE(Launcher::pathStartsWithNoCase(L"/home/opt", L"/opt"));
}

}  // namespace
