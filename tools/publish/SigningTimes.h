#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The times the publisher puts in a signature: when it was made ("timestamp:") and until when
// it is valid ("expires:"), from the command line.
namespace Publish {

// Signatures expire after 30 days unless told otherwise, so a mirror that stopped being
// updated cannot serve an old release for ever; releases are re-signed well before that.
inline constexpr std::uint64_t kDefaultValidity = 30 * 24 * 60 * 60;
// How far ahead of this machine's clock an explicit signing time may lie without
// --force-timestamp: as far as the launcher still believes a signing time.
inline constexpr std::uint64_t kTimestampAheadAllowed = 24 * 60 * 60;

struct SigningTimeOptions {
    // --timestamp SECONDS: the signing time; none: the clock's.
    std::optional<std::uint64_t> timestamp;
    // --sign-valid-for SECONDS (0: no end of validity); none: the default validity.
    std::optional<std::uint64_t> validFor;
    // --force-timestamp: sign with a timestamp far ahead of the clock anyway.
    bool force = false;
};

enum class OptionUse { NotMine, Taken, Invalid };

// Takes the signing-time options that carry a value (--timestamp, --sign-valid-for) into
// `options`; an invalid value is reported on standard error.
OptionUse takeSigningTimeOption(std::string_view option, const char* value,
                                SigningTimeOptions& options);

// Seconds since the epoch by this machine's clock.
std::uint64_t clockSeconds();

// The times a signature made now (`clock`) carries, or none with the reason in `error` when
// the options are refused: a timestamp more than a day ahead of the clock without `force`.
struct SignatureTimes {
    std::uint64_t timestamp = 0;
    std::optional<std::uint64_t> expires;
};
std::optional<SignatureTimes> signatureTimes(const SigningTimeOptions& options, std::uint64_t clock,
                                             std::string& error);

}  // namespace Publish
