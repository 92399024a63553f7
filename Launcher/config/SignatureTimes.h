#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The time rules of signed documents: which signing times are accepted, which are believed
// and remembered, and when a signature has expired.
//
// A player's clock may be wrong by years either way, and a signed time may be wrong too (an
// operator's clock, a stolen key). So the player's clock alone never refuses a document: a
// refusal by time needs a signed time that proves it (the build's floor, a remembered
// signature, a newer signature seen). The clock only decides which signed times are believed:
// one far ahead of it is used but never remembered, so it cannot refuse later releases.
namespace Launcher::Signatures {

// How far a signing time may lie ahead of the launcher's now and still be believed (and so be
// remembered): a day covers a clock kept in local time instead of UTC.
inline constexpr std::uint64_t kBelievedAhead = 24 * 60 * 60;
// Time after its end of validity that a signature is still accepted, for publishers whose
// re-signing runs late.
inline constexpr std::uint64_t kExpiryGrace = 7 * 24 * 60 * 60;

// The build's floor: no signature made before it is accepted.
std::uint64_t signatureFloor();

// Seconds since the epoch by the player's clock.
std::uint64_t playerClock();

// The launcher's now: the player's clock, but never before the floor (the build exists, so
// the real time is past it).
std::uint64_t launcherNow(std::uint64_t clock, std::uint64_t floor);

// Whether a signing time (signed or remembered) is believed at the launcher's `now`.
bool believed(std::uint64_t time, std::uint64_t now);

// The times a signature carries.
struct SigningTimes {
    std::uint64_t timestamp = 0;
    std::optional<std::uint64_t> expires;
};

// What the launcher knows when it judges one signature.
struct KnownTimes {
    std::uint64_t floor = 0;
    std::uint64_t now = 0;
    // The newest believed signing time remembered for this document.
    std::optional<std::uint64_t> accepted;
    // The newest believed signing time of any document, the floor included.
    std::uint64_t newest = 0;
};

// The known times for `document`: the remembered times (every document's) that are believed,
// the newest time believed so far in this run, the floor. A remembered time that is not
// believed (written under a clock since set back, or by an older launcher) is left out; the
// floor still holds.
KnownTimes knownTimes(const std::map<std::string, std::uint64_t>& remembered,
                      const std::string& document, std::uint64_t newestThisRun, std::uint64_t clock,
                      std::uint64_t floor);

// "" when a signature with these times is accepted, otherwise the reason: made before the
// floor, older than the accepted signature, or expired (its end of validity plus the grace is
// before a believed signing time).
std::string judgeTimes(const SigningTimes& times, const KnownTimes& known);

// What an accepted signature leaves behind as the document's newest accepted time: its
// signing time when that is believed; none otherwise (the remembered time stays).
std::optional<std::uint64_t> timeToRemember(const SigningTimes& times, const KnownTimes& known);

}  // namespace Launcher::Signatures
