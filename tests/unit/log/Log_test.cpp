/*
 * Tests the logging front end. Log formats its printf-style arguments once and passes the text to
 * the captured log and, at the debug level, to every sink registered with registerLogSink. Level
 * names map both ways, ignoring case but only for whole names, and timestamps come out in UTC with
 * milliseconds cut, not rounded. The last test runs itself again in a copied program, so that a
 * Log call made during static destruction, after the sink list is gone, can be seen from outside.
 */
#include "log/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "log/Timestamp.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"

namespace {

using LauncherTest::CapturedLog;

TEST(Log, FormatsOnceAndHandsTextAtLevelDebugToEverySinkInOrder) {
    CapturedLog log;
    // Static so that the capture-free sink lambda can reach it; the registration runs once per
    // process through the initializer of registered, and order is cleared on every run.
    static std::vector<std::string> order;
    static const bool registered = [] {
        _Util::registerLogSink([](_Util::LogLevel level, const char* text) {
            order.push_back(std::string(_Util::logLevelName(level)) + ":" + text);
        });
        return true;
    }();
    ASSERT_TRUE(registered);
    order.clear();

    Log("try to download url : %s", "http://127.0.0.1/a.json");
    Log("%s : %s", "remove", "error text");

    EXPECT_EQ(log.lines(),
              std::vector<std::string>(
                  {"try to download url : http://127.0.0.1/a.json", "remove : error text"}));
    // Each entry is the level name followed by the text, so the "debug:" prefix shows the level
    // that Log uses.
    EXPECT_EQ(order,
              std::vector<std::string>({"debug:try to download url : http://127.0.0.1/a.json",
                                        "debug:remove : error text"}));
}

TEST(Log, NullFormatDoesNothingAndLongTextIsNotCut) {
    CapturedLog log;
    // A null format produces no line at all, not an empty one.
    Log(nullptr);
    EXPECT_TRUE(log.lines().empty());

    const std::string big(300000, 'z');
    // The 300001-character line must come back whole, not cut to a buffer size.
    Log("%s|", big.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], big + "|");
}

TEST(LogLevelMap, MatchesWholeNamesIgnoringCase) {
    // Matching is exact apart from case: "debu", "debugx" and " debug" fail, as do the empty
    // string and null, and all of them give LOG_NONE.
    const std::vector<std::pair<const char*, _Util::LogLevel>> cases = {
        {"debug", _Util::LOG_DEBUG}, {"VERBOSE", _Util::LOG_VERBOSE}, {"Info", _Util::LOG_INFO},
        {"eRRoR", _Util::LOG_ERROR}, {"fatal", _Util::LOG_FATAL},     {"", _Util::LOG_NONE},
        {"warn", _Util::LOG_NONE},   {"debugx", _Util::LOG_NONE},     {"debu", _Util::LOG_NONE},
        {" debug", _Util::LOG_NONE}, {nullptr, _Util::LOG_NONE},
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(_Util::logLevelFromName(name), level) << (name ? name : "(null)");
    }
    EXPECT_STREQ(_Util::logLevelName(_Util::LOG_FATAL), "fatal");
    EXPECT_STREQ(_Util::logLevelName(_Util::LOG_NONE), "");
    // An integer cast to the enum that is none of the levels named above also maps to the empty
    // name.
    EXPECT_STREQ(_Util::logLevelName(static_cast<_Util::LogLevel>(6)), "");
}

TEST(Timestamp, FormatsUtcWithMilliseconds) {
    using namespace std::chrono;
    struct Case {
        sys_days day;
        milliseconds sinceMidnight;
        const char* expected;
    };
    // Milliseconds are zero-padded to three digits: 12 gives ".012" and 5 gives ".005".
    const std::vector<Case> cases = {
        {sys_days{year{1970} / 1 / 1}, milliseconds{0}, "1970-01-01T00:00:00.000"},
        {sys_days{year{2024} / 3 / 5}, hours{7} + minutes{8} + seconds{9} + milliseconds{12},
         "2024-03-05T07:08:09.012"},
        {sys_days{year{2024} / 3 / 5}, hours{7} + minutes{8} + seconds{9} + milliseconds{999},
         "2024-03-05T07:08:09.999"},
        {sys_days{year{2024} / 3 / 5}, hours{7} + minutes{8} + seconds{9} + milliseconds{5},
         "2024-03-05T07:08:09.005"},
        {sys_days{year{2024} / 2 / 29}, hours{23} + minutes{59} + seconds{59} + milliseconds{999},
         "2024-02-29T23:59:59.999"},
    };
    for (const auto& c : cases) {
        // sys_days plus milliseconds is a millisecond-precision time point, so it is cast to
        // system_clock's own duration, the type passed at every call here.
        const auto when = time_point_cast<system_clock::duration>(c.day + c.sinceMidnight);
        EXPECT_EQ(_Util::formatTimestamp(when), c.expected);
    }
    // Sub-millisecond parts are cut, not rounded up into the next second.
    const auto almost = sys_days{year{2024} / 12 / 31} + hours{23} + minutes{59} + seconds{59} +
                        microseconds{999999};
    EXPECT_EQ(_Util::formatTimestamp(time_point_cast<system_clock::duration>(almost)),
              "2024-12-31T23:59:59.999");
}

TEST(Timestamp, NowHasTheLogLineShape) {
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})");
    // regex_match needs the whole string to fit, so any extra text around the timestamp fails; the
    // message calls TimestampNow again and may show a later value.
    EXPECT_TRUE(std::regex_match(TimestampNow(), shape)) << TimestampNow();
}

// A sink that writes straight to standard output, for the copy below to report through.
void printSink(_Util::LogLevel, const char* text) {
    std::printf("sink got: %s\n", text);
    // Standard output going to a pipe is fully buffered, so each line is flushed at once to reach
    // the outer run even if the copy ends during exit handling.
    std::fflush(stdout);
}

// An object whose destructor logs after the static destructors have removed the sink list:
// it is made before the list, so it is destroyed after it.
struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { Log("message after the sink list is gone"); }
};

TEST(Log, CallsDuringStaticDestructionAreIgnored) {
    if (!LauncherTest::inCopiedRun()) {
        LauncherTest::ScratchFolder folder("log-exit");
        // The copy starts as "unit_log_copy" in a fresh scratch folder; its exit code and combined
        // output are what this run checks.
        const auto run = LauncherTest::runCurrentTestInCopy(folder.path(), "unit_log_copy");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("sink got: message while running"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("message after the sink list is gone"), std::string::npos)
            << run.output;
        return;
    }
    // In the copy no sink exists yet, so the list is made by the registration below.
    static LogsWhenDestroyed late;
    _Util::registerLogSink(&printSink);
    Log("message while running");
}

}  // namespace
