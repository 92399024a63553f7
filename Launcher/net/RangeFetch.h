#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/SilentServers.h"

// One byte range of a remote file, from one URL, judged strictly: the server must answer 206
// with exactly the bytes asked for, announced by a matching Content-Range. Anything else is
// reported without letting more than the asked length through.
namespace Launcher {

// Bytes `first` to `last` of a file, both included (the HTTP "bytes=first-last" form).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    std::uint64_t length() const { return last - first + 1; }
};

enum class RangeAnswer {
    // Every asked byte arrived, and no other.
    complete,
    // 200: the server ignores ranges and sends the whole file. The transfer was stopped at
    // its first chunk.
    rangeIgnored,
    // 416: the server says the range lies outside the file.
    unsatisfiable,
    // 206 without a Content-Range that names exactly the asked bytes (several ranges, other
    // ones, or a length that cannot be the file's).
    wrongRange,
    // More bytes announced or sent than asked; the transfer was stopped at the first such
    // (the asked bytes before it did reach the sink).
    tooLong,
    // The answer ended before every asked byte arrived.
    tooShort,
    // The consumer refused a chunk.
    refused,
    // The run was cancelled.
    cancelled,
    // No usable answer: connection failures, time limits, other statuses.
    failed,
};

// For log lines: "complete", "range ignored", ...
const char* rangeAnswerText(RangeAnswer answer);

// Receives the asked bytes in order, as they arrive; false refuses them and stops the
// transfer.
using RangeSink = std::function<bool(const char* data, std::size_t size)>;

// Requests `range` of the file at `url` (a single "Range: bytes=first-last"), with the
// launcher's transfer options: stall limit, cancellation through the run, the walk's silence
// budget. Only bytes inside the asked range reach `sink`. Blocks the calling thread.
RangeAnswer fetchRange(const std::string& url, SilenceBudget& silence, ByteRange range,
                       const RangeSink& sink);

}  // namespace Launcher
