#include <gtest/gtest.h>

#include <string>

#include "support/CapturedLog.h"
#include "util/Text.h"

namespace {

using LauncherTest::CapturedLog;

// On Linux the ANSI code page is UTF-8: valid text converts exactly, and what cannot be
// converted is substituted the way a code-page converter does, silently.
TEST(TextAnsiUnix, ConvertsUtf8AndSubstitutesWhatItCannotConvert) {
    CapturedLog log;
    EXPECT_EQ(AnsiToWide("caf\xC3\xA9"), L"caf\u00E9");
    EXPECT_EQ(WideToAnsi(L"caf\u00E9"), "caf\xC3\xA9");
    EXPECT_EQ(AnsiToWide("a\xFF"
                         "b"),
              L"a\uFFFD"
              L"b");
    EXPECT_EQ(AnsiToWide("x\xE6\xB8"), L"x\uFFFD");
    EXPECT_EQ(WideToAnsi(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "a?b");
    EXPECT_EQ(Utf8ToAnsi("\xE6\xB8\xB8"), "\xE6\xB8\xB8");
    EXPECT_TRUE(log.lines().empty());
}

// A wide argument the C locale cannot write as narrow text makes the runtime report an
// encoding error; the result is empty rather than built from a negative length.
TEST(TextFormatUnix, EncodingErrorGivesEmptyText) {
    EXPECT_EQ(FormatString("value %ls", L"\u00E9"), "");
}

}  // namespace
