/*
 * Formats a system-clock time as UTC text by splitting it into whole days and the time of day.
 */
#include "log/Timestamp.h"

#include "util/Text.h"

namespace _Util {

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(when);
    // Flooring keeps the remainder non-negative before 1970. For example, epoch + 90,061,500 ms
    // gives day 1 (1970-01-02) and a remainder of 01:01:01.500.
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss time{millis - day};
    return FormatString(
        "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

}  // namespace _Util
