/*
 * Checks the text helpers. These cover UTF-8 and wide conversion with its failure logging, ANSI
 * conversion on ASCII, printf-style formatting without a length limit, ReplaceAll, CompareNoCase,
 * the scramble envelope and environment variables. Expected wide text is built by wideOf, so the
 * same cases fit a 2-byte or a 4-byte wchar_t. A failed conversion gives an empty result and
 * exactly one log line, checked through CapturedLog against the two texts below.
 */
#include "util/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "deploy/DeploymentSettings.h"
#include "support/CapturedLog.h"

namespace {

using LauncherTest::CapturedLog;

// Logged once per failed UTF-8 to wide conversion; the next line is the wide to UTF-8 counterpart.
constexpr const char* kFromBytesFailure = "fail to convertString : bad conversion";
constexpr const char* kToBytesFailure = "fail to convertString converter.to_bytes : bad conversion";

struct Utf8Case {
    const char* label;
    std::string utf8;
    std::u32string codePoints;
};

// The wide form the converters must give for a sequence of code points on this target.
std::wstring wideOf(const std::u32string& codePoints) {
    std::wstring out;
    for (char32_t cp : codePoints) {
        // With a 2-byte wchar_t, a code point above U+FFFF becomes a surrogate pair. For example,
        // U+1F600 gives 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
        if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return out;
}

TEST(TextUtf8, ConvertsValidTextBothWays) {
    // Covers each UTF-8 length from one to four bytes, plus the edge code points U+FFFF and
    // U+10FFFF.
    const std::vector<Utf8Case> cases = {
        {"ascii", "launcher.exe", U"launcher.exe"},
        {"two-byte", "caf\xC3\xA9", U"caf\u00E9"},
        {"three-byte", "\xE6\xB8\xB8\xE6\x88\xB2", U"\u6E38\u6232"},
        {"last of the basic plane", "\xEF\xBF\xBF", U"\uFFFF"},
        {"four-byte", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    };
    CapturedLog log;
    for (const auto& c : cases) {
        const std::wstring wide = wideOf(c.codePoints);
        EXPECT_EQ(Utf8ToWide(c.utf8), wide) << c.label;
        // Both the std::string and the const char* overloads are checked, in both directions.
        EXPECT_EQ(Utf8ToWide(c.utf8.c_str()), wide) << c.label;
        EXPECT_EQ(WideToUtf8(wide), c.utf8) << c.label;
        EXPECT_EQ(WideToUtf8(wide.c_str()), c.utf8) << c.label;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(TextUtf8, NullAndEmptyGiveEmptyWithoutLogLine) {
    CapturedLog log;
    // Null and empty input are not failures, so they leave no log line.
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(WideToUtf8(L""), "");
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_TRUE(log.lines().empty());
}

TEST(TextUtf8, MalformedUtf8GivesEmptyAndOneLogLine) {
    // Overlong forms, an encoded surrogate and code points above U+10FFFF are refused, just like
    // truncated sequences or stray bytes.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"lone continuation byte", "a\x80"},     {"truncated two-byte", "ab\xC3"},
        {"truncated four-byte", "\xF0\x9F\x98"}, {"overlong slash", "\xC0\xAF"},
        {"overlong three-byte", "\xE0\x80\xAF"}, {"encoded surrogate", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"}, {"invalid byte", "ok\xFF"},
        {"continuation missing", "\xE6\xB8x"},
    };
    for (const auto& [label, bytes] : cases) {
        CapturedLog log;
        EXPECT_EQ(Utf8ToWide(bytes), L"") << label;
        ASSERT_EQ(log.lines().size(), 1u) << label;
        EXPECT_EQ(log.lines()[0], kFromBytesFailure) << label;
    }
}

TEST(TextUtf8, InvalidWideTextGivesEmptyAndOneLogLine) {
    // A surrogate without its partner next to it is invalid. This includes the high surrogate
    // 0xD83D when other text stands between it and the low one.
    std::vector<std::pair<const char*, std::wstring>> cases = {
        {"lone high surrogate", std::wstring{L'a', static_cast<wchar_t>(0xD800)}},
        {"lone low surrogate", std::wstring{static_cast<wchar_t>(0xDC00), L'b'}},
        {"high surrogate before text",
         std::wstring{static_cast<wchar_t>(0xD83D), L'x', static_cast<wchar_t>(0xDE00)}},
    };
    // Only a 4-byte wchar_t can hold a unit above U+10FFFF.
    if constexpr (sizeof(wchar_t) == 4) {
        cases.push_back({"beyond U+10FFFF", std::wstring{static_cast<wchar_t>(0x110000)}});
    }
    for (const auto& [label, wide] : cases) {
        CapturedLog log;
        EXPECT_EQ(WideToUtf8(wide), "") << label;
        ASSERT_EQ(log.lines().size(), 1u) << label;
        EXPECT_EQ(log.lines()[0], kToBytesFailure) << label;
    }
}

// Only ASCII is round-tripped here; null and empty input give an empty result.
TEST(TextAnsi, EmptyInputsAndAsciiRoundTrip) {
    EXPECT_EQ(AnsiToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(WideToAnsi(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(WideToAnsi(L""), "");
    EXPECT_EQ(Utf8ToAnsi(""), "");
    EXPECT_EQ(AnsiToWide("Output.launcher.log"), L"Output.launcher.log");
    EXPECT_EQ(WideToAnsi(L"Output.launcher.log"), "Output.launcher.log");
    EXPECT_EQ(Utf8ToAnsi("plain text"), "plain text");
}

TEST(TextFormat, FormatsNarrowText) {
    EXPECT_EQ(FormatString("%s-%d", "part", 7), "part-7");
    // The largest 64-bit unsigned value shows that %llu is passed at full width.
    EXPECT_EQ(FormatString("%llu < %llu", 18446744073709551615ull, 5ull),
              "18446744073709551615 < 5");
    EXPECT_EQ(FormatString("%s", ""), "");
    EXPECT_EQ(FormatString("%.3d", 5), "005");
}

TEST(TextFormat, HasNoLengthLimit) {
    // 200000 characters, so a result cut to any smaller fixed size would fail the length check.
    const std::string big(200000, 'x');
    const std::string out = FormatString("[%s]", big.c_str());
    ASSERT_EQ(out.size(), big.size() + 2);
    EXPECT_EQ(out.front(), '[');
    EXPECT_EQ(out.back(), ']');
    const std::wstring wideBig(100000, L'y');
    EXPECT_EQ(FormatWString(L"%ls!", wideBig.c_str()), wideBig + L"!");
}

TEST(TextFormat, FormatsWideText) {
    EXPECT_EQ(FormatWString(L"%ls=%ls", L"QZ_ENV_env", L"live"), L"QZ_ENV_env=live");
    EXPECT_EQ(FormatWString(L"%02d", 7), L"07");
    EXPECT_EQ(FormatWString(L"%ls", L""), L"");
    const std::wstring nonAscii = wideOf(U"\u00E9\u6E38");
    EXPECT_EQ(FormatWString(L"<%ls>", nonAscii.c_str()), L"<" + nonAscii + L">");
}

TEST(TextReplaceAll, ReplacesEveryOriginalOccurrenceOnce) {
    struct Case {
        std::string text;
        const char* find;
        const char* replacement;
        std::string expected;
    };
    // Matches are found left to right in the original text, and replacements are not searched
    // again. So "a" -> "[a]" ends after one pass, and "aaaa" with "aa" -> "a" gives "aa", not "a".
    // An empty or null find leaves the text as it was, and a null replacement deletes the matches.
    const std::vector<Case> cases = {
        {"a b a", "a", "[a]", "[a] b [a]"},
        {"{{os}}/{{os}}", "{{os}}", "linux", "linux/linux"},
        {"aaaa", "aa", "a", "aa"},
        {"abc", "", "x", "abc"},
        {"abc", nullptr, "x", "abc"},
        {"a-b-c", "-", nullptr, "abc"},
        {"none here", "zz", "y", "none here"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        ReplaceAll(text, c.find, c.replacement);
        EXPECT_EQ(text, c.expected) << "text '" << c.text << "'";
    }
}

TEST(TextCompareNoCase, FoldsOnlyAsciiLettersAndOrdersLikeAStringCompare) {
    struct Case {
        const char* left;
        const char* right;
        std::size_t limit;
        int sign;
    };
    const std::size_t all = static_cast<std::size_t>(-1);
    // limit caps the number of characters compared, and a limit of 0 gives equality. Null counts
    // as the empty text, and a shorter prefix orders first. '[' is 0x5B and 'A' folds to 'a',
    // 0x61, so '[' comes first. The bytes of É and é differ as 0x89 < 0xA9 and are not folded.
    const std::vector<Case> cases = {
        {"HELLO", "hello", all, 0},
        {"Debug", "dEBUG", all, 0},
        {"abc", "abd", all, -1},
        {"abd", "ABC", all, 1},
        {"ab", "abc", all, -1},
        {"abc", "ab", all, 1},
        {"", "", all, 0},
        {nullptr, "", all, 0},
        {nullptr, "a", all, -1},
        {"HTTPS://cdn.example", "https://", 8, 0},
        {"http://cdn.example", "https://", 8, -1},
        {"abcX", "abcY", 3, 0},
        {"x", "y", 0, 0},
        // '[' lies between the upper- and lower-case letters: folding decides the order.
        {"[", "A", all, -1},
        {"\xC3\x89", "\xC3\xA9", all, -1},
    };
    for (const auto& c : cases) {
        const int result = CompareNoCase(c.left, c.right, c.limit);
        // Reduces the result to -1, 0 or 1, so any magnitude of the same sign passes.
        const int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << (c.left ? c.left : "(null)") << " vs "
                                << (c.right ? c.right : "(null)") << " limit " << c.limit;
    }
}

TEST(TextScramble, RoundTripsEveryByte) {
    std::string allBytes;
    // All 256 byte values, so every byte goes through the XOR.
    for (int b = 0; b < 256; ++b) {
        allBytes.push_back(static_cast<char>(b));
    }
    // A text made only of key bytes must still round-trip.
    const std::vector<std::string> texts = {
        "",
        "{\"update\":{\"version\":\"1.2.3\"}}",
        std::string(3, static_cast<char>(Deployment::kScrambleKey)),
        allBytes,
    };
    for (const auto& text : texts) {
        const std::string scrambled = ScrambleText(text);
        // The envelope is the key byte, then 0x01, then each byte XORed with the key, so it is two
        // bytes longer than the text.
        ASSERT_EQ(scrambled.size(), text.size() + 2);
        EXPECT_EQ(static_cast<unsigned char>(scrambled[0]), Deployment::kScrambleKey);
        EXPECT_EQ(scrambled[1], '\x01');
        for (std::size_t i = 0; i < text.size(); ++i) {
            EXPECT_EQ(static_cast<unsigned char>(scrambled[i + 2]),
                      static_cast<unsigned char>(text[i]) ^ Deployment::kScrambleKey);
        }
        EXPECT_EQ(UnscrambleText(scrambled.data(), scrambled.size()), text);
    }
}

TEST(TextScramble, AcceptsPlainTextAsItIs) {
    const std::string key(1, static_cast<char>(Deployment::kScrambleKey));
    // Text that does not start with the key byte followed by 0x01 is returned unchanged. This
    // includes the key byte alone and the key byte followed by 0x02.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"plain json", "{\"cdn\":[\"http://127.0.0.1\"]}"},
        {"key byte alone", key},
        {"key byte then another second byte", key + "\x02rest"},
    };
    for (const auto& [label, text] : cases) {
        EXPECT_EQ(UnscrambleText(text.data(), text.size()), text) << label;
    }
    // Null data or a zero size gives an empty result.
    EXPECT_EQ(UnscrambleText(nullptr, 10), "");
    EXPECT_EQ(UnscrambleText("abc", 0), "");
}

TEST(TextEnvironment, SetsReadsAndRemovesVariables) {
    const wchar_t* name = L"LAUNCHER_TEXT_TEST_VARIABLE";
    // SetEnvVar changes the process environment itself, since std::getenv sees the new value.
    ASSERT_TRUE(SetEnvVar(name, L"first value"));
    EXPECT_EQ(GetEnvVar(name), L"first value");
    ASSERT_NE(std::getenv("LAUNCHER_TEXT_TEST_VARIABLE"), nullptr);
    EXPECT_STREQ(std::getenv("LAUNCHER_TEXT_TEST_VARIABLE"), "first value");

    ASSERT_TRUE(SetEnvVar(name, L"second"));
    EXPECT_EQ(GetEnvVar(name), L"second");

    // Both a null and an empty value remove the variable instead of setting it to empty.
    EXPECT_TRUE(SetEnvVar(name, nullptr));
    EXPECT_EQ(std::getenv("LAUNCHER_TEXT_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(GetEnvVar(name), L"");

    ASSERT_TRUE(SetEnvVar(name, L"again"));
    EXPECT_TRUE(SetEnvVar(name, L""));
    EXPECT_EQ(std::getenv("LAUNCHER_TEXT_TEST_VARIABLE"), nullptr);
}

TEST(TextEnvironment, RefusesNamesItCannotSet) {
    // Null names, empty names and names containing '=' are refused. Reading a null name or an
    // unset name gives an empty result.
    EXPECT_FALSE(SetEnvVar(nullptr, L"x"));
    EXPECT_FALSE(SetEnvVar(L"", L"x"));
    EXPECT_FALSE(SetEnvVar(L"A=B", L"x"));
    EXPECT_EQ(GetEnvVar(nullptr), L"");
    EXPECT_EQ(GetEnvVar(L"LAUNCHER_TEXT_TEST_NEVER_SET"), L"");
}

}  // namespace
