/*
 * Checks splitParameters against the Windows command-line rules. Blanks and tabs separate
 * arguments, quotes group text and are dropped, and a doubled quote inside quotes gives one quote.
 * Backslashes are literal unless they come before a quote, and an unclosed quote runs to the end.
 */
#include "core/ProcessLauncher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Launcher {
namespace {

TEST(SplitParametersTest, WindowsCommandLineRulesApply) {
    struct Case {
        std::wstring parameters;
        std::vector<std::wstring> arguments;
    };
    // For example, a\\"b c" (two backslashes, then a quote) halves the backslashes to one, and the
    // quote opens "b c", which gives a\b c.
    const Case cases[] = {
        {L"", {}},
        {L"   \t ", {}},
        {L"rerun", {L"rerun"}},
        {L"env=\"live\" brand=\"VQX\"", {L"env=live", L"brand=VQX"}},
        {L"  a\t\tb  ", {L"a", L"b"}},
        {L"name=\"two words\" next", {L"name=two words", L"next"}},
        {L"\"\" x", {L"", L"x"}},
        {L"\"a \"\"quoted\"\" b\"", {L"a \"quoted\" b"}},
        {L"a\\\"b", {L"a\"b"}},
        {L"a\\\\\"b c\"", {L"a\\b c"}},
        {L"C:\\dir\\ x\\\\", {L"C:\\dir\\", L"x\\\\"}},
        {L"open\"ended arg", {L"openended arg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameters.begin(), c.parameters.end()));
        EXPECT_EQ(splitParameters(c.parameters), c.arguments);
    }
}

}  // namespace
}  // namespace Launcher
