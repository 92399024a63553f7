#include "util/AsciiText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/DecimalNumber.h"
#include "util/SaturatingMath.h"

namespace {

// The readers trimmed different sets before they shared one helper: each now names its set,
// and a text of nothing else must come out empty rather than as a stray character.
TEST(AsciiTextTest, TrimsOnlyTheNamedCharactersAtTheNamedEnds) {
    struct Case {
        const char* label;
        std::string_view text;
        std::string_view left;
        std::string_view right;
        std::string_view both;
    };
    const std::string_view blanks = " \t\r";
    const Case cases[] = {
        {"plain", "value", "value", "value", "value"},
        {"both ends", " \tvalue \r", "value \r", " \tvalue", "value"},
        {"inner blanks stay", " a b ", "a b ", " a b", "a b"},
        {"blanks only", " \t\r ", "", "", ""},
        {"empty", "", "", "", ""},
        {"line break is not in the set", "\nvalue\n", "\nvalue\n", "\nvalue\n", "\nvalue\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(trimLeft(c.text, blanks), c.left);
        EXPECT_EQ(trimRight(c.text, blanks), c.right);
        EXPECT_EQ(trim(c.text, blanks), c.both);
    }
    EXPECT_EQ(trimRight(std::wstring(L"C:\\Program Files\\ /"), L"/\\ "), L"C:\\Program Files");
    EXPECT_EQ(trim(std::wstring(L" \t "), L" \t"), L"");
}

TEST(AsciiTextTest, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(asciiLower("LIVE-Uat_09"), "live-uat_09");
    // UTF-8 of "Ä" and a Latin-1 byte: left alone whatever the C library's locale would say.
    EXPECT_EQ(asciiLower("\xC3\x84X\xC4"), "\xC3\x84x\xC4");
    EXPECT_EQ(asciiLower('@'), '@');
    EXPECT_EQ(asciiLower('['), '[');
}

// Both readers of times bounded the text to twenty digits, so a hostile run of zeros is
// refused before it is read.
TEST(DecimalNumberTest, ReadsOnlyPlainDigitsThatFit) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"1700000000", 1700000000},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"000000000000000000001", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(SaturatingMathTest, StopsAtTheLargestValue) {
    EXPECT_EQ(saturatingAdd(2, 3), 5u);
    EXPECT_EQ(saturatingAdd(UINT64_MAX - 1, 1), UINT64_MAX);
    EXPECT_EQ(saturatingAdd(UINT64_MAX - 1, 2), UINT64_MAX);
    EXPECT_EQ(saturatingAdd(1, UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(saturatingAdd(UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

}  // namespace
