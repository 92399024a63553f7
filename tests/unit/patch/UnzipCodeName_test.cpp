/*
 * Checks that unzCodeName names each known unzip result code and prints any other code, such as -2
 * or 7, as its number in brackets.
 */
#include "patch/UnzipCodeName.h"

#include <gtest/gtest.h>

namespace Launcher {
namespace {

// One parameter of the suite: a code and the text unzCodeName must return for it.
struct CodeNameCase {
    int code;
    const char* name;
};

class UnzCodeNameTest : public ::testing::TestWithParam<CodeNameCase> {};

TEST_P(UnzCodeNameTest, NamesTheCode) {
    EXPECT_STREQ(unzCodeName(GetParam().code), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnzCodeNameTest,
                         ::testing::Values(CodeNameCase{0, "UNZ_OK"}, CodeNameCase{-1, "UNZ_ERRNO"},
                                           CodeNameCase{-100, "UNZ_END_OF_LIST_OF_FILE"},
                                           CodeNameCase{-102, "UNZ_PARAMERROR"},
                                           CodeNameCase{-103, "UNZ_BADZIPFILE"},
                                           CodeNameCase{-104, "UNZ_INTERNALERROR"},
                                           CodeNameCase{-105, "UNZ_CRCERROR"},
                                           CodeNameCase{-2, "[-2]"}, CodeNameCase{7, "[7]"}));

}  // namespace
}  // namespace Launcher
