/*
 * Parses the signing-time options of the command line and turns them, together with this machine's
 * clock, into the timestamp and optional expiry a signature carries. A caller offers each option
 * and its value to takeSigningTimeOption, which fills a SigningTimeOptions. Afterwards,
 * signatureTimes checks the collected options against a clock reading from clockSeconds and
 * refuses them with a reason.
 */
#include "SigningTimes.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace Publish {

namespace {

// Text must begin with a digit, so strtoull's leading whitespace and signs are refused: "-1" would
// otherwise wrap to the largest value. The whole text must be consumed ("12x" fails), and ERANGE
// rejects numbers above the 64-bit range.
std::optional<std::uint64_t> seconds(const char* value) {
    if (value == nullptr || *value < '0' || *value > '9') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(value, &end, 10);
    if (*end != '\0' || errno == ERANGE) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::uint64_t clockSeconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

OptionUse takeSigningTimeOption(std::string_view option, const char* value,
                                SigningTimeOptions& options) {
    if (option != "--timestamp" && option != "--sign-valid-for") {
        return OptionUse::NotMine;
    }
    const auto number = seconds(value);
    if (!number) {
        std::fprintf(stderr, "launcher-publish: %.*s wants seconds, not %s\n",
                     static_cast<int>(option.size()), option.data(), value);
        return OptionUse::Invalid;
    }
    (option == "--timestamp" ? options.timestamp : options.validFor) = *number;
    return OptionUse::Taken;
}

std::optional<SignatureTimes> signatureTimes(const SigningTimeOptions& options, std::uint64_t clock,
                                             std::string& error) {
    SignatureTimes times;
    times.timestamp = options.timestamp.value_or(clock);
    // With clock 1000, a timestamp of 87400 is accepted and 87401 is refused unless forced.
    if (!options.force && times.timestamp > clock + kTimestampAheadAllowed) {
        error = "--timestamp " + std::to_string(times.timestamp) +
                " is more than a day ahead of this machine's clock (" + std::to_string(clock) +
                "); launchers would not remember it. --force-timestamp signs with it anyway";
        return std::nullopt;
    }
    const std::uint64_t validFor = options.validFor.value_or(kDefaultValidity);
    if (validFor != 0) {
        // Refuses when timestamp + validFor would wrap past UINT64_MAX; a validFor of 0 leaves
        // expires empty instead.
        if (times.timestamp > UINT64_MAX - validFor) {
            error = "--sign-valid-for " + std::to_string(validFor) +
                    " runs past the largest time a signature can carry";
            return std::nullopt;
        }
        times.expires = times.timestamp + validFor;
    }
    return times;
}

}  // namespace Publish
