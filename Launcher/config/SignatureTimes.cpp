/*
 * Applies the time rules to signed documents. The launcher's now is the player's clock raised to
 * the build's floor. knownTimes gathers the believed remembered times, judgeTimes checks a
 * signature against them, and timeToRemember picks what may be stored. Callers build KnownTimes
 * with knownTimes before calling the other two.
 */
#include "config/SignatureTimes.h"

#include <algorithm>
#include <chrono>

#include "deploy/SignatureFloor.h"
#include "util/SaturatingMath.h"

namespace Launcher::Signatures {

std::uint64_t signatureFloor() {
    return Deployment::kSignatureFloor;
}

std::uint64_t playerClock() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // A clock set before the epoch gives 0, which launcherNow then lifts to the floor.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t launcherNow(std::uint64_t clock, std::uint64_t floor) {
    return std::max(clock, floor);
}

bool believed(std::uint64_t time, std::uint64_t now) {
    // saturatingAdd stops a now near the maximum from wrapping. For example, with now 1000, times
    // up to 87400 are believed.
    return time <= saturatingAdd(now, kBelievedAhead);
}

KnownTimes knownTimes(const std::map<std::string, std::uint64_t>& remembered,
                      const std::string& document, std::uint64_t newestThisRun, std::uint64_t clock,
                      std::uint64_t floor) {
    KnownTimes known;
    known.floor = floor;
    known.now = launcherNow(clock, floor);
    // The floor counts as a known time, so newest is never below it.
    known.newest = floor;
    if (believed(newestThisRun, known.now)) {
        known.newest = std::max(known.newest, newestThisRun);
    }
    for (const auto& [name, time] : remembered) {
        if (!believed(time, known.now)) {
            continue;
        }
        known.newest = std::max(known.newest, time);
        if (name == document) {
            // Map keys are unique, so this is the one remembered time for the document.
            known.accepted = time;
        }
    }
    return known;
}

std::string judgeTimes(const SigningTimes& times, const KnownTimes& known) {
    const std::uint64_t signedAt = times.timestamp;
    if (signedAt < known.floor) {
        return "older than this launcher's floor (" + std::to_string(signedAt) + " < " +
               std::to_string(known.floor) + ")";
    }
    if (known.accepted && signedAt < *known.accepted) {
        return "older than the accepted signature (" + std::to_string(signedAt) + " < " +
               std::to_string(*known.accepted) + ")";
    }
    if (times.expires) {
        std::uint64_t newest = known.newest;
        // A signing time far ahead of now does not help prove an expiry.
        if (believed(signedAt, known.now)) {
            newest = std::max(newest, signedAt);
        }
        // With expires 100, the grace adds 604800, so the signature is refused only when a
        // believed time after 604900 is known.
        if (saturatingAdd(*times.expires, kExpiryGrace) < newest) {
            return "expired at " + std::to_string(*times.expires);
        }
    }
    return std::string();
}

std::optional<std::uint64_t> timeToRemember(const SigningTimes& times, const KnownTimes& known) {
    // A time too far ahead is accepted but not remembered, so it cannot block later releases.
    if (!believed(times.timestamp, known.now)) {
        return std::nullopt;
    }
    return times.timestamp;
}

}  // namespace Launcher::Signatures
