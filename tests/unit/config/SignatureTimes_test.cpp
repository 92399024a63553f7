/*
 * Table test of the pure rules that judge a signature's times. knownTimes gathers the times used
 * as evidence: the remembered times per document, the newest time accepted in this run, the
 * player's clock and the build's floor. judgeTimes returns a refusal reason or "", and
 * timeToRemember gives the time to store for the document, or nothing. A signature is judged
 * against the floor and its own document's remembered time. Times ahead of the clock are not taken
 * as evidence, and expiry is proved only by trusted signing times, never by the clock alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config/SignatureTimes.h"

namespace Launcher::Signatures {
namespace {

constexpr std::uint64_t kDay = 24 * 60 * 60;
constexpr std::uint64_t kYear = 365 * kDay;
constexpr std::uint64_t kFloor = 1700000000;
// Far beyond every clock used in the table, so it always counts as ahead of the clock.
constexpr std::uint64_t kYear2100 = 4102444800;
constexpr char kDocument[] = "/m/app_game.json";

// signature holds the signing time and an optional end time; an empty second member means the
// signature never expires. An empty remember means that nothing is stored for the document.
struct Case {
    const char* name;
    // The player's clock.
    std::uint64_t clock;
    std::map<std::string, std::uint64_t> remembered;
    std::uint64_t newestThisRun;
    SigningTimes signature;
    std::string refusal;
    // What is left as the document's newest accepted time.
    std::optional<std::uint64_t> remember;
};

std::string at(std::uint64_t time) {
    return std::to_string(time);
}

TEST(SignatureTimesTest, FloorRecordClockAndExpiry) {
    const std::string beforeFloor =
        "older than this launcher's floor (" + at(kFloor - 1) + " < " + at(kFloor) + ")";
    const std::string other = "/v1.4/plx/launcher";
    // Worked numbers from the rows: with a clock below the floor, the floor acts as the reference,
    // so kFloor + kDay is remembered but kFloor + kDay + 1 is only used. A signature ending at +40
    // days is expired when another document was signed at +48 days, but not at +47, so the grace
    // lies between 7 and 8 days here. A clock three years ahead proves no expiry when the newest
    // trusted time is +10 days. With UINT64_MAX everywhere, the signature is accepted and nothing
    // is stored, with no overflow.
    const Case cases[] = {
        {"signed at the floor", kFloor + 10 * kDay, {}, 0, {kFloor, {}}, "", kFloor},
        {"signed before the floor", kFloor + 10 * kDay, {}, 0, {kFloor - 1, {}}, beforeFloor, {}},
        {"signed before the floor, clock years behind",
         kFloor - 3 * kYear,
         {},
         0,
         {kFloor - 1, {}},
         beforeFloor,
         {}},
        {"older than the remembered time",
         kFloor + 10 * kDay,
         {{kDocument, kFloor + 5 * kDay}},
         0,
         {kFloor + 4 * kDay, {}},
         "older than the accepted signature (" + at(kFloor + 4 * kDay) + " < " +
             at(kFloor + 5 * kDay) + ")",
         {}},
        {"the remembered signature again",
         kFloor + 10 * kDay,
         {{kDocument, kFloor + 5 * kDay}},
         0,
         {kFloor + 5 * kDay, {}},
         "",
         kFloor + 5 * kDay},
        {"another document's time does not count as this one's",
         kFloor + 10 * kDay,
         {{other, kFloor + 9 * kDay}},
         0,
         {kFloor + 5 * kDay, {}},
         "",
         kFloor + 5 * kDay},
        {"a remembered time ahead of the clock is not believed",
         kFloor + 10 * kDay,
         {{kDocument, kYear2100}},
         0,
         {kFloor + 9 * kDay, {}},
         "",
         kFloor + 9 * kDay},
        {"signed far ahead of the clock: used, not remembered",
         kFloor + 10 * kDay,
         {},
         0,
         {kYear2100, {}},
         "",
         {}},
        {"signed a day ahead of the clock: remembered",
         kFloor + 10 * kDay,
         {},
         0,
         {kFloor + 11 * kDay, {}},
         "",
         kFloor + 11 * kDay},
        {"clock behind the floor: a day past the floor is remembered",
         kFloor - 3 * kYear,
         {},
         0,
         {kFloor + kDay, {}},
         "",
         kFloor + kDay},
        {"clock behind the floor: later is used, not remembered",
         kFloor - 3 * kYear,
         {},
         0,
         {kFloor + kDay + 1, {}},
         "",
         {}},
        {"clock years ahead: past its end by that clock, still valid",
         kFloor + 3 * kYear,
         {{kDocument, kFloor + 5 * kDay}},
         kFloor + 10 * kDay,
         {kFloor + 10 * kDay, kFloor + 40 * kDay},
         "",
         kFloor + 10 * kDay},
        {"expired: another document signed past its end and the grace",
         kFloor + 100 * kDay,
         {{other, kFloor + 48 * kDay}},
         0,
         {kFloor + 10 * kDay, kFloor + 40 * kDay},
         "expired at " + at(kFloor + 40 * kDay),
         {}},
        {"within the grace",
         kFloor + 100 * kDay,
         {{other, kFloor + 47 * kDay}},
         0,
         {kFloor + 10 * kDay, kFloor + 40 * kDay},
         "",
         kFloor + 10 * kDay},
        {"expired: proved by a signature of this run",
         kFloor + 100 * kDay,
         {},
         kFloor + 48 * kDay,
         {kFloor + 10 * kDay, kFloor + 40 * kDay},
         "expired at " + at(kFloor + 40 * kDay),
         {}},
        {"signatures ahead of the clock prove nothing",
         kFloor + 100 * kDay,
         {{other, kYear2100}},
         kYear2100,
         {kFloor + 10 * kDay, kFloor + 40 * kDay},
         "",
         kFloor + 10 * kDay},
        {"ends more than the grace before it was signed",
         kFloor + 100 * kDay,
         {},
         0,
         {kFloor + 60 * kDay, kFloor + 50 * kDay},
         "expired at " + at(kFloor + 50 * kDay),
         {}},
        {"the largest times",
         kFloor,
         {{kDocument, UINT64_MAX}},
         UINT64_MAX,
         {UINT64_MAX, UINT64_MAX},
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row builds its evidence from its own clock and records, so no row depends on the
        // rows before it.
        const KnownTimes known =
            knownTimes(c.remembered, kDocument, c.newestThisRun, c.clock, kFloor);
        const std::string refusal = judgeTimes(c.signature, known);
        EXPECT_EQ(refusal, c.refusal);
        // The time to remember is checked only for accepted signatures; a refused one leaves
        // nothing to store.
        if (refusal.empty()) {
            EXPECT_EQ(timeToRemember(c.signature, known), c.remember);
        }
    }
}

// A build without a floor would let a fresh folder take any release ever signed; one in the
// future would refuse every signature.
TEST(SignatureTimesTest, TheBuildCarriesAFloorInThePast) {
    // The floor must be above zero and no later than the player's clock as the test runs.
    EXPECT_GT(signatureFloor(), 0u);
    EXPECT_LE(signatureFloor(), playerClock());
}

}  // namespace
}  // namespace Launcher::Signatures
