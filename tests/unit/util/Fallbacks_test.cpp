/*
 * Tests of TFallbacks<std::string>, which keeps its entries three ways: all, in registration
 * order; candidates, still to try; and current, the one in use. add registers, advance moves the
 * front candidate into current, reset and select rearrange candidates, and clear empties all
 * three. Each test checks those fields directly after a sequence of calls.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "util/Fallbacks.h"

namespace {

using List = Launcher::URLConfig::TFallbacks<std::string>;
using Strings = std::vector<std::string>;

// Copies candidates into a vector so they compare with Strings literals.
Strings candidatesOf(const List& list) {
    return Strings(list.candidates.begin(), list.candidates.end());
}

List abc() {
    List list;
    for (const char* entry : {"A", "B", "C"}) {
        list.add(entry, false);
    }
    return list;
}

// Empty and repeated entries are skipped, contains matches letter case exactly, and add without
// selecting leaves current empty.
TEST(Fallbacks, AddRegistersEachNonEmptyEntryOnceInOrder) {
    List list;
    for (const char* entry : {"A", "", "B", "A", "C", "B"}) {
        list.add(entry, false);
    }
    EXPECT_EQ(list.all, (Strings{"A", "B", "C"}));
    EXPECT_EQ(candidatesOf(list), (Strings{"A", "B", "C"}));
    EXPECT_EQ(list.current, "");
    EXPECT_TRUE(list.contains("B"));
    EXPECT_FALSE(list.contains("b"));
    EXPECT_FALSE(list.contains(""));
}

// Each advance takes the front candidate. Once none remain, advance returns false and current
// keeps the last one taken. On an empty list it returns false and current stays empty.
TEST(Fallbacks, AdvanceWalksTheCandidatesAndKeepsTheLastOneAtTheEnd) {
    List list = abc();
    Strings walked;
    while (list.advance()) {
        walked.push_back(list.current);
    }
    EXPECT_EQ(walked, (Strings{"A", "B", "C"}));
    EXPECT_EQ(list.current, "C");
    EXPECT_TRUE(list.candidates.empty());

    List empty;
    EXPECT_FALSE(empty.advance());
    EXPECT_EQ(empty.current, "");
}

// How the download layer leaves a list: the next call must start with the first entry,
// unless the first entry is the one that answered.
TEST(Fallbacks, ResetRestoresRegistrationOrderUnlessOnlyTheFirstWasTaken) {
    struct Case {
        const char* name;
        int advances;
        std::string currentAfterReset;
        Strings candidatesAfterReset;
    };
    // Four advances on three entries include one that finds nothing. Only when current is still
    // the first registered entry does reset keep it and leave it out of candidates.
    const Case cases[] = {
        {"untouched", 0, "", {"A", "B", "C"}},
        {"first answered", 1, "A", {"B", "C"}},
        {"second answered", 2, "", {"A", "B", "C"}},
        {"all failed", 4, "", {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list = abc();
        for (int i = 0; i < c.advances; ++i) {
            list.advance();
        }
        list.reset();
        EXPECT_EQ(list.current, c.currentAfterReset);
        EXPECT_EQ(candidatesOf(list), c.candidatesAfterReset);
    }
}

// select returns the old current to the front of candidates and takes the new one out. After B,
// selecting C gives candidates B, A.
TEST(Fallbacks, SelectPutsThePreviousEntryBackInFront) {
    List list = abc();
    list.select("B", false);
    EXPECT_EQ(list.current, "B");
    EXPECT_EQ(candidatesOf(list), (Strings{"A", "C"}));

    list.select("C", false);
    EXPECT_EQ(list.current, "C");
    EXPECT_EQ(candidatesOf(list), (Strings{"B", "A"}));

    // Unknown, empty and current entries change nothing.
    for (const char* entry : {"X", "", "C"}) {
        list.select(entry, false);
        EXPECT_EQ(list.current, "C");
        EXPECT_EQ(candidatesOf(list), (Strings{"B", "A"}));
    }
}

// With reset true, candidates are rebuilt from all before the pick, so A, dropped by advancing,
// returns.
TEST(Fallbacks, SelectWithResetStartsFromRegistrationOrder) {
    List list = abc();
    list.advance();
    list.advance();  // "B" in use, "A" dropped from this pass
    list.select("C", true);
    EXPECT_EQ(list.current, "C");
    EXPECT_EQ(candidatesOf(list), (Strings{"A", "B"}));
}

// Selecting through add sets current but leaves the new entry out of candidates.
TEST(Fallbacks, AddCanSelectTheEntry) {
    List list = abc();
    list.add("D", true);
    EXPECT_EQ(list.current, "D");
    EXPECT_EQ(list.all, (Strings{"A", "B", "C", "D"}));
    EXPECT_EQ(candidatesOf(list), (Strings{"A", "B", "C"}));
}

TEST(Fallbacks, ClearForgetsEverything) {
    List list = abc();
    list.advance();
    list.clear();
    EXPECT_TRUE(list.all.empty());
    EXPECT_TRUE(list.candidates.empty());
    EXPECT_EQ(list.current, "");
}

}  // namespace
