/*
 * Turns a count of seconds since the Unix epoch into the fixed-width date form HTTP headers use,
 * through the civil calendar of <chrono>. The day is split off first, and weekday, date and time
 * of day are each read from it. For example, 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
 */
#include "net/Download.h"

#include <chrono>
#include <cstdio>

namespace Launcher {

std::string httpDate(std::int64_t secondsSinceEpoch) {
    // 9999-12-31T23:59:59Z: the last time the four-digit year of an HTTP date can hold.
    constexpr std::int64_t kLastHttpDate = 253402300799;
    // Negative times and times past the last four-digit year give an empty string, not a malformed
    // date.
    if (secondsSinceEpoch < 0 || secondsSinceEpoch > kLastHttpDate) {
        return {};
    }
    // c_encoding counts Sunday as 0, which is the order of this table.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSinceEpoch}};
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    // The time of day is whatever remains after the whole days, so it always lies below 24 hours.
    const hh_mm_ss<seconds> clock{time - day};
    char text[40];
    std::snprintf(
        text, sizeof(text), "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
        static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
        static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace Launcher
