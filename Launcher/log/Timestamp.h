#pragma once

#include <chrono>
#include <string>

namespace _Util {

// `when` in UTC as YYYY-MM-DDTHH:MM:SS.mmm. Date, time and milliseconds come from the one
// reading, so a stamp never runs backwards across a second boundary.
std::string formatTimestamp(std::chrono::system_clock::time_point when);

}  // namespace _Util
