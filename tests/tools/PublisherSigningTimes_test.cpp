/*
 * Runs the publisher program as a child process in a scratch folder and checks the signing times
 * it writes into minisign signatures. The fixture's publish() starts one run and returns its exit
 * code and standard error. signedRelease() builds the arguments for a signed release of game
 * version 2 and appends the time options being tested. signedTimes() first has the external
 * minisign command verify the manifest's signature, then parses that signature's trusted comment
 * into its timestamp, expiry and file. The tests cover accepted times, refused times that must
 * leave no CDN tree, and the resign command's renewal of signatures that already exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crypto/Minisign.h"
#include "e2e/ProcessTestSupport.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"

// The times the publisher signs with: when (now, or --timestamp), until when (30 days, or
// --sign-valid-for), and its refusal of a time far ahead of its clock; checked on the
// signature files it writes, which the minisign tool verifies.
namespace {

namespace fs = std::filesystem;
using ProcessTest::readText;

constexpr char kGameManifest[] = "prod/global/updates/vesk/app/game/app_game.json";
// Seconds in a day, 86400; the tests place times in whole days around the clock, e.g. three days
// earlier is now - 259200.
constexpr std::uint64_t kDay = 24 * 60 * 60;

class PublisherSigningTimesTest : public ::testing::Test {
protected:
    struct Outcome {
        // Starts at -1, which matches none of the codes the tests expect (0, 1 or 2), so an unset
        // code cannot pass.
        int exitCode = -1;
        std::string error;
    };

    // Every test publishes the same release folder, so it is written once before each test runs.
    void SetUp() override { scratch.write("game-2/game.txt", "game 2"); }

    Outcome publish(std::vector<std::string> arguments) {
        // Each run gets its own output file, publish-1, publish-2 and so on, so a later run in the
        // same test leaves an earlier run's captured output in place.
        const fs::path output = scratch / ("publish-" + std::to_string(++runs));
        ProcessTest::Started publisher(LAUNCHER_PUBLISH_PATH, arguments, scratch.path(), {},
                                       output);
        Outcome outcome;
        // The error text is read only after wait() returns, once the process has finished writing
        // it.
        outcome.exitCode = publisher.wait();
        outcome.error = publisher.standardError();
        return outcome;
    }

    std::vector<std::string> signedRelease(const std::vector<std::string>& times) const {
        std::vector<std::string> arguments{"--cdn",      cdn.string(),
                                           "--target",   "app_game",
                                           "--version",  "2",
                                           "--from-dir", (scratch / "game-2").string(),
                                           "--sign-key", LAUNCHER_DEV_SIGNING_KEY};
        // The time options go after the fixed release options; an empty list publishes with the
        // publisher's default times.
        arguments.insert(arguments.end(), times.begin(), times.end());
        return arguments;
    }

    fs::path manifest() const { return cdn / kGameManifest; }

    // The times of the manifest's signature, which the minisign tool verifies.
    std::optional<Launcher::Minisign::TrustedComment> signedTimes() const {
        // The public-key line comes from the development key, and the manifest path is
        // single-quoted for the shell; all output is discarded, so only the exit status counts, 0
        // meaning the signature verified.
        const std::string command =
            "minisign -V -q -P " +
            Publish::publicKeyLine(TestSupport::devSigningKey().publicKey()) + " -m '" +
            manifest().string() + "' >/dev/null 2>&1";
        // A failed verification is recorded without stopping, so the parsed times below are still
        // reported for diagnosis.
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::string error;
        const auto signature =
            Launcher::Minisign::parseSignature(readText(manifest().string() + ".minisig"), error);
        if (!signature) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        // A trusted comment that fails to parse yields nullopt, which each caller stops on with
        // ASSERT_TRUE.
        return Launcher::Minisign::parseTrustedComment(signature->trustedComment, error);
    }

    std::vector<fs::path> signatureFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(cdn)) {
            if (entry.path().extension() == ".minisig") {
                files.push_back(entry.path());
            }
        }
        // Sorted so the list compares equal to a sorted expected list whatever order the directory
        // iteration yields.
        std::sort(files.begin(), files.end());
        return files;
    }

    LauncherTest::ScratchFolder scratch{"publisher-times"};
    fs::path cdn = scratch / "cdn";
    int runs = 0;
};

TEST_F(PublisherSigningTimesTest, SignsWithTheTimesAskedFor) {
    const std::uint64_t now = TestSupport::nowSeconds();
    const std::uint64_t earlier = now - 3 * kDay;
    const std::uint64_t ahead = now + 2 * kDay;
    struct Case {
        const char* name;
        std::vector<std::string> times;
        // The signing time, none: the clock's when the publisher ran.
        std::optional<std::uint64_t> timestamp;
        // Seconds from the signing time to the end of validity; none: no end.
        std::optional<std::uint64_t> validFor;
    };
    // Each case gives the options, then the expected timestamp and validity. For example, "for
    // ever" passes --sign-valid-for 0 with a timestamp of now - 259200 and expects exactly that
    // timestamp and no expires field. A time two days ahead is accepted only together with
    // --force-timestamp.
    const Case cases[] = {
        {"by default: now, for 30 days", {}, std::nullopt, 30 * kDay},
        {"at a given time", {"--timestamp", std::to_string(earlier)}, earlier, 30 * kDay},
        {"for a given time", {"--sign-valid-for", "60"}, std::nullopt, 60},
        {"for ever",
         {"--sign-valid-for", "0", "--timestamp", std::to_string(earlier)},
         earlier,
         std::nullopt},
        {"ahead of the clock when forced",
         {"--timestamp", std::to_string(ahead), "--force-timestamp"},
         ahead,
         30 * kDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case publishes version 2 again, and a second publish of the same version into one
        // tree is refused, so each case starts from an empty tree.
        fs::remove_all(cdn);
        const Outcome outcome = publish(signedRelease(c.times));
        ASSERT_EQ(outcome.exitCode, 0) << outcome.error;
        const auto times = signedTimes();
        ASSERT_TRUE(times.has_value());
        if (c.timestamp) {
            EXPECT_EQ(times->timestamp, *c.timestamp);
        } else {
            // With no timestamp given, the signing time must lie between the clock before the run
            // and the clock after it.
            EXPECT_GE(times->timestamp, now);
            EXPECT_LE(times->timestamp, TestSupport::nowSeconds());
        }
        // Whether an expiry exists must match: validity 0 writes no expires field at all, not an
        // expiry equal to the timestamp.
        ASSERT_EQ(times->expires.has_value(), c.validFor.has_value());
        if (c.validFor) {
            // E.g. in the default case, expires = timestamp + 2592000, which is 30 days.
            EXPECT_EQ(*times->expires, times->timestamp + *c.validFor);
        }
    }
}

TEST_F(PublisherSigningTimesTest, RefusesBadTimesAndWritesNothing) {
    const std::string ahead = std::to_string(TestSupport::nowSeconds() + 2 * kDay);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    // Three cases go through signedRelease and one leaves out --sign-key; every case must exit
    // with 2 and name its problem. ahead is two days past the clock, beyond the one-day margin
    // that the message states.
    const std::vector<Case> cases = {
        {"more than a day ahead of the clock", signedRelease({"--timestamp", ahead}),
         "--timestamp " + ahead + " is more than a day ahead of this machine's clock"},
        {"not a number", signedRelease({"--timestamp", "yesterday"}),
         "--timestamp wants seconds, not yesterday"},
        {"negative validity", signedRelease({"--sign-valid-for", "-1"}),
         "--sign-valid-for wants seconds, not -1"},
        {"times without a key",
         {"--cdn", cdn.string(), "--target", "app_game", "--version", "2", "--from-dir",
          (scratch / "game-2").string(), "--timestamp", "5"},
         "signing times need --sign-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = publish(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
        // No refused run may create the CDN tree, so each refusal must come before anything is
        // written.
        EXPECT_FALSE(fs::exists(cdn));
    }
}

// Signatures are renewed without publishing again: every signed document gets a new
// signature with the new times, nothing else is signed.
TEST_F(PublisherSigningTimesTest, ResignRenewsEverySignatureOfATree) {
    const std::uint64_t now = TestSupport::nowSeconds();
    // Signed 40 days back, so with the default 30 days of validity the signatures expired ten days
    // ago, before the resign.
    ASSERT_EQ(publish(signedRelease({"--timestamp", std::to_string(now - 40 * kDay)})).exitCode, 0);
    // The release's file list and the manifest.
    std::vector<fs::path> signedDocuments{
        manifest().parent_path() / "2/full.zip.files.json.minisig",
        manifest().string() + ".minisig"};
    // Sorted because signatureFiles() returns a sorted list.
    std::sort(signedDocuments.begin(), signedDocuments.end());
    ASSERT_EQ(signatureFiles(), signedDocuments);

    // resign takes an existing tree instead of a release folder and renews its signatures with a
    // timestamp one day back.
    const Outcome outcome =
        publish({"resign", "--tree", cdn.string(), "--sign-key", LAUNCHER_DEV_SIGNING_KEY,
                 "--timestamp", std::to_string(now - kDay)});

    ASSERT_EQ(outcome.exitCode, 0) << outcome.error;
    const auto times = signedTimes();
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(times->timestamp, now - kDay);
    // The trusted comment's file field is the manifest's path from the tree root, with a leading
    // slash.
    EXPECT_EQ(times->file, std::string("/") + kGameManifest);
    // The default 30 days also applies to resign: expires = now - 86400 + 2592000.
    EXPECT_EQ(times->expires, now - kDay + 30 * kDay);
    // The same two signature files as before: resign replaced them and added none.
    EXPECT_EQ(signatureFiles(), signedDocuments);

    // game-2 holds only game.txt, so there is nothing to renew, and resign fails with exit code 1
    // rather than the usage code 2.
    const Outcome nothing = publish({"resign", "--tree", (scratch / "game-2").string(),
                                     "--sign-key", LAUNCHER_DEV_SIGNING_KEY});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_NE(nothing.error.find("no signed document below"), std::string::npos) << nothing.error;
}

// A portal document's signature names the variant it is for; renewing it must keep that name,
// or every launcher refuses the re-signed document as made for no variant.
TEST_F(PublisherSigningTimesTest, ResignKeepsTheNameAndVariantOfEachSignature) {
    const fs::path portal = scratch / "portal";
    // --portal-docs publishes signed portal documents for the win variant into portal, and that
    // tree is what gets re-signed below.
    ASSERT_EQ(publish({"--portal-docs", "--portal", portal.string(), "--cdn", cdn.string(), "--os",
                       "win", "--sign-key", LAUNCHER_DEV_SIGNING_KEY})
                  .exitCode,
              0);
    // The trusted comment's words other than its times.
    const auto words = [&](const char* route) {
        std::string error;
        const auto signature = Launcher::Minisign::parseSignature(
            readText((portal / route).string() + ".minisig"), error);
        EXPECT_TRUE(signature.has_value()) << error;
        std::vector<std::string> kept;
        std::string word;
        // The appended tab ends the last word, which would otherwise never be stored; without a
        // signature the loop runs over an empty string and returns no words.
        for (const char c : signature ? signature->trustedComment + "\t" : std::string()) {
            if (c != '\t' && c != ' ') {
                word += c;
                continue;
            }
            // Words beginning with timestamp: or expires: are dropped because resign changes them;
            // every other word must come back unchanged and in the same order.
            if (!word.empty() && word.rfind("timestamp:", 0) != 0 &&
                word.rfind("expires:", 0) != 0) {
                kept.push_back(word);
            }
            word.clear();
        }
        return kept;
    };
    const auto before = words("v1.4/plx/launcher");
    const auto routesBefore = words("v1.4/routes/vesk");
    // Makes sure the launcher document names a variant at all, so equality after the resign proves
    // that os:win was kept.
    ASSERT_NE(std::find(before.begin(), before.end(), "os:win"), before.end());

    const Outcome outcome =
        publish({"resign", "--tree", portal.string(), "--sign-key", LAUNCHER_DEV_SIGNING_KEY,
                 "--timestamp", std::to_string(TestSupport::nowSeconds() - kDay)});

    ASSERT_EQ(outcome.exitCode, 0) << outcome.error;
    EXPECT_EQ(words("v1.4/plx/launcher"), before);
    EXPECT_EQ(words("v1.4/routes/vesk"), routesBefore);
}

}  // namespace
