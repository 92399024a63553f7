/*
 * Fetches one byte range through one CRequestURL and classifies the outcome. The validator judges
 * status, Content-Range and Content-Length on the first chunk of a 2xx answer. The write sink
 * clips each chunk to the bytes still owed and counts them. After perform, a verdict set by either
 * callback wins over what the status and libcurl's result say. Only answers other than complete
 * are logged.
 */
#include "net/RangeFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "log/Log.h"
#include "net/BaseUrlWalk.h"
#include "net/HttpClient.h"

namespace Launcher {

namespace {

// Receive buffer: entries run to many megabytes, as whole-file downloads do.
constexpr long kRangeChunkSize = 512L * 1024;

// The whole text must be decimal digits. Empty text, a sign, trailing characters or a value beyond
// uint64 give nullopt.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Whether "bytes first-last/total" (or ".../*") names exactly `range` of a file that can
// hold it.
bool namesRange(std::string_view value, ByteRange range) {
    // Spaces around the value and a trailing carriage return are trimmed before the unit is
    // matched.
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) {
        value.remove_suffix(1);
    }
    constexpr std::string_view kUnit = "bytes ";
    if (value.substr(0, kUnit.size()) != kUnit) {
        return false;
    }
    value.remove_prefix(kUnit.size());
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    // A missing dash or slash, or a slash before the dash, leaves no first-last pair to compare.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    const auto first = parseNumber(value.substr(0, dash));
    const auto last = parseNumber(value.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = value.substr(slash + 1);
    if (!first || !last || *first != range.first || *last != range.last) {
        return false;
    }
    // "*" means the server does not say the file's length, which is accepted.
    if (totalText == "*") {
        return true;
    }
    const auto total = parseNumber(totalText);
    // The total must exceed `last`: for range 0-99, "/100" passes but "/99" fails, since byte 99
    // cannot exist in a 99-byte file.
    return total && *total > range.last;
}

std::string headerValue(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    // Takes the first instance of the header in the last response. A missing header gives an empty
    // string, which namesRange rejects.
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
        header == nullptr || header->value == nullptr) {
        return {};
    }
    return header->value;
}

}  // namespace

// `failed` and any value outside the enum both end at the final return.
const char* rangeAnswerText(RangeAnswer answer) {
    switch (answer) {
        case RangeAnswer::complete:
            return "complete";
        case RangeAnswer::rangeIgnored:
            return "range ignored";
        case RangeAnswer::unsatisfiable:
            return "range not satisfiable";
        case RangeAnswer::wrongRange:
            return "other range";
        case RangeAnswer::tooLong:
            return "more bytes than asked";
        case RangeAnswer::tooShort:
            return "fewer bytes than asked";
        case RangeAnswer::refused:
            return "bytes refused";
        case RangeAnswer::cancelled:
            return "cancelled";
        case RangeAnswer::failed:
            break;
    }
    return "failed";
}

RangeAnswer fetchRange(const std::string& url, SilenceBudget& silence, ByteRange range,
                       const RangeSink& sink) {
    CRequestURL request(runCancelPool());
    // With first 0 and last 99, this is "0-99", which libcurl sends as "Range: bytes=0-99".
    const std::string spec = std::to_string(range.first) + "-" + std::to_string(range.last);
    curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(request.handle(), CURLOPT_RANGE, spec.c_str());
    curl_easy_setopt(request.handle(), CURLOPT_BUFFERSIZE, kRangeChunkSize);
    // The asked range is the only thing wanted: no transparent decoding that would change
    // the byte count.
    curl_easy_setopt(request.handle(), CURLOPT_ACCEPT_ENCODING, nullptr);

    std::optional<RangeAnswer> verdict;
    std::uint64_t received = 0;
    request.validator = [&](CRequestURL& self) {
        const std::int32_t status = self.responseCode();
        if (status == 200) {
            // The whole file is coming: not one byte more of it is wanted.
            verdict = RangeAnswer::rangeIgnored;
            return false;
        }
        if (status != 206 || !namesRange(headerValue(self.handle(), "Content-Range"), range)) {
            verdict = RangeAnswer::wrongRange;
            return false;
        }
        // For range 0-99 (length 100), an announced length of 150 stops the transfer before any
        // byte reaches the sink. An unknown (-1) or zero length passes.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(self.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > 0 && static_cast<std::uint64_t>(announced) > range.length()) {
            verdict = RangeAnswer::tooLong;
            return false;
        }
        return true;
    };
    request.setWriteSink([&](const char* data, std::uint32_t size) {
        // The asked bytes of the chunk that runs past the range still count; nothing after
        // them reaches the sink, and the transfer ends there.
        const std::uint64_t wanted = std::min<std::uint64_t>(size, range.length() - received);
        received += wanted;
        // A zero `wanted` skips the sink, so it is never handed an empty piece.
        if (wanted != 0 && !sink(data, static_cast<std::size_t>(wanted))) {
            verdict = RangeAnswer::refused;
            return false;
        }
        if (wanted < size) {
            verdict = RangeAnswer::tooLong;
            return false;
        }
        return true;
    });

    silence.bound(request);
    const CURLcode transfer = request.perform();
    silence.settle(request, transfer, url);
    const std::int32_t status = request.responseCode();
    RangeAnswer answer = RangeAnswer::complete;
    // A callback's verdict comes first because it explains the aborted transfer libcurl then
    // reports. A pool cancel comes next for the same reason.
    if (verdict) {
        answer = *verdict;
    } else if (request.isCancelledByPool()) {
        answer = RangeAnswer::cancelled;
    } else if (status == 200) {
        // An empty whole file never reaches the first-chunk check.
        answer = RangeAnswer::rangeIgnored;
    } else if (status == 416) {
        answer = RangeAnswer::unsatisfiable;
    } else if (status == 206 && received < range.length() &&
               (transfer == CURLE_OK || transfer == CURLE_PARTIAL_FILE)) {
        answer = RangeAnswer::tooShort;
    } else if (transfer != CURLE_OK || status != 206) {
        answer = RangeAnswer::failed;
    } else if (received != range.length()) {
        answer = RangeAnswer::tooShort;
    }
    if (answer != RangeAnswer::complete) {
        Log("range %s of %s : %s (%d, %d, %llu bytes)", spec.c_str(), url.c_str(),
            rangeAnswerText(answer), static_cast<int>(transfer), status,
            static_cast<unsigned long long>(received));
    }
    return answer;
}

}  // namespace Launcher
