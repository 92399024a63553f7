/*
 * Checks isSafeRelativePath against a table of paths. Plain names, names with leading or trailing
 * dots, and valid multi-byte UTF-8 are accepted. Refused are empty and absolute paths, `..`, `.`
 * and empty components, a trailing slash, a backslash, a colon, control and NUL bytes, malformed
 * UTF-8, and an .expapply-tmp suffix on any component.
 */
#include "PatchPath.h"

#include <gtest/gtest.h>

#include <string>

namespace expapply {
namespace {

TEST(PatchPathTest, AcceptsOnlyPathsInsideTheTargetThatBothPlatformsReadAlike) {
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"game.bin", true},
        {"data/levels/level1.pak", true},
        {".hidden/..dots../file.", true},
        {"spiel/\xc3\xbc\x62\x65rsicht.txt", true},           // two-byte UTF-8
        {"\xe6\x96\x87\xe4\xbb\xb6/\xf0\x9f\x8e\xae", true},  // three- and four-byte UTF-8
        {"", false},
        {"/etc/passwd", false},
        {"../outside", false},
        {"data/../../outside", false},
        {"data/..", false},
        {"./game.bin", false},
        {"data//game.bin", false},
        {"data/", false},
        {"data\\game.bin", false},
        {"C:game.bin", false},
        {"file.txt:stream", false},
        {std::string("nul\0byte", 8), false},
        {"tab\there", false},
        {"bad\xff", false},
        {"overlong\xc0\xaf", false},
        {"surrogate\xed\xa0\x80", false},
        {"cut\xe6\x96", false},
        {"game.bin.expapply-tmp", false},
        {"folder.expapply-tmp/game.bin", false},
    };
    for (const Case& c : cases) {
        // The path is streamed so a failure names its case.
        EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
    }
}

}  // namespace
}  // namespace expapply
