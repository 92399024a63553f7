/*
 * Builds the "Suite.Case" name of the running gtest test for a --gtest_filter, or the empty text
 * when no test is running.
 */
#include "support/SelfCopy.h"

#include <gtest/gtest.h>

namespace LauncherTest {

std::string currentTestFilter() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string()
                           : std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace LauncherTest
