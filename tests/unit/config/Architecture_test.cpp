/*
 * Tests the architecture helpers: archKind's case-insensitive exact matching of architecture
 * names, resolveAppLoaderArch's choice between a configured value and detection, and isOs64Bit on
 * a 64-bit build.
 */
#include "config/Architecture.h"

#include <gtest/gtest.h>

namespace {

using namespace Launcher;

TEST(Architecture, KindOfName) {
    const struct {
        const char* name;
        int kind;
    } cases[] = {
        {"x86", 1},     {"X86", 1},    {"x64", 2},  {"X64", 2},   {"", 0},
        {"unified", 0}, {"x86_64", 0}, {"x86 ", 0}, {"amd64", 0}, {"x6", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(archKind(c.name), c.kind) << '"' << c.name << '"';
    }
}

TEST(Architecture, ResolvedAppLoaderArch) {
    const struct {
        const char* configured;
        bool os64Bit;
        const char* appLoaderArch;
        bool autoDetected;
    } cases[] = {
        {"", false, "x86", true},        {"", true, "x64", true},
        {"unified", false, "x86", true}, {"UNIFIED", true, "x64", true},
        {"x64", false, "x64", false},    {"x86", true, "x86", false},
        {"arm64", true, "arm64", false}, {"unified ", true, "unified ", false},
    };
    for (const auto& c : cases) {
        const ResolvedArch resolved = resolveAppLoaderArch(c.configured, c.os64Bit);
        EXPECT_EQ(resolved.appLoaderArch, c.appLoaderArch) << '"' << c.configured << '"';
        EXPECT_EQ(resolved.isAutoDetected, c.autoDetected) << '"' << c.configured << '"';
    }
}

TEST(Architecture, SixtyFourBitProcessMeansSixtyFourBitSystem) {
    // An 8-byte pointer means a 64-bit process, which can only run on a 64-bit system.
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(isOs64Bit());
    } else {
        GTEST_SKIP() << "a 32-bit process may run on either system";
    }
}

}  // namespace
