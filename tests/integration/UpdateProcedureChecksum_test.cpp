// Downloaded files are checked against the manifest's checksum before anything is applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "UpdateProcedureTestSupport.h"

namespace UpdateProcedureTest {
namespace {

using Launcher::app_loader;
using ZipTest::fileEntry;
using ZipTest::Observed;
using ZipTest::treeOf;

// Returns a copy with every byte upper-cased; the cast to unsigned char keeps bytes above 127 a
// valid argument to std::toupper. The cases use it to require that hex digits and the algorithm
// prefix in a manifest checksum are accepted in either case.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// By default: only the full archive is published, and it is downloaded once and installed.
struct ChecksumCase {
    // Shown by SCOPED_TRACE so a failed expectation names its case.
    const char* label = "";
    // The full archive's "checksum" in the manifest; "" leaves it out.
    std::string fullChecksum = "";
    // A difference file from the installed version, with this checksum.
    std::optional<std::string> differenceChecksum = std::nullopt;
    // A complete local file left by an earlier run.
    std::optional<std::string> localBefore = std::nullopt;
    Launcher::RESULT_CODE result = Launcher::SUCCESS;
    // File names under the release's payload path, in the order the CDN must see them; a repeated
    // name means the file was fetched again, and a " bytes=N-" suffix means a resumed transfer.
    std::vector<std::string> requestedFiles = {"full.zip"};
    // (path of the file, expected digest) of each "CHECKSUM_MISMATCH" event.
    std::vector<std::pair<std::string, std::string>> mismatches = {};
    // How many logged lines contain "checksum not verified"; only the case without any checksum
    // expects one.
    std::size_t uncheckedNotes = 0;
    // The part file an interrupted earlier run left: the transfer resumes after it, and the
    // digest must cover its bytes too.
    std::optional<std::string> partBefore = std::nullopt;
};

TEST(UpdateProcedureChecksumTest, DamagedDownloadsAreNeverApplied) {
    Installation installation;
    // Outside the copied run the test only runs the installation and expects exit code 0, printing
    // its output on failure; the cases below run only inside that copy.
    if (!LauncherTest::inCopiedRun()) {
        const auto run = installation.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return;
    }
    const std::string archive = zipBytes({fileEntry("ZOzar.exe", "loader 1.0.1")});
    const std::string patch = "patch bytes";
    // 64 hex digits, so the length check further down recomputes the digest with SHA-256.
    const std::string wrong = sha256Hex("something else");
    // 32 hex digits, which falls through to MD5 in the length check further down.
    const std::string wrongMd5 = digestHex(EVP_md5(), "something else");
    const std::string good = sha256Hex(archive);
    const std::string fullPath = Scene::payloadPath(app_loader, "1.0.1", "full.zip");
    const std::string diffPath = Scene::payloadPath(app_loader, "1.0.1", "diff0.rtp");
    // Same size as the archive, so it counts as a complete earlier download, yet its digest
    // differs.
    const std::string damagedLocal(archive.size(), 'x');
    const std::size_t half = archive.size() / 2;
    // With a 200-byte archive, half is 100 and this reads "full.zip bytes=100-": the range request
    // that continues after the seeded part file.
    const std::string resumed = "full.zip bytes=" + std::to_string(half) + "-";
    using Launcher::INVALID_FILE;
    using Launcher::SUCCESS;
    const ChecksumCase cases[] = {
        // Fetched again without resume, damaged again: the folder is never cleaned.
        {.label = "damaged full archive",
         .fullChecksum = wrong,
         .result = INVALID_FILE,
         .requestedFiles = {"full.zip", "full.zip"},
         .mismatches = {{fullPath, wrong}, {fullPath, wrong}}},
        {.label = "damaged difference file: the full archive instead",
         .fullChecksum = good,
         .differenceChecksum = "md5:" + wrongMd5,
         .requestedFiles = {"diff0.rtp", "full.zip"},
         .mismatches = {{diffPath, wrongMd5}}},
        {.label = "damaged file left complete by an earlier run",
         .fullChecksum = "SHA1:" + upper(digestHex(EVP_sha1(), archive)),
         .localBefore = damagedLocal,
         .mismatches = {{fullPath, digestHex(EVP_sha1(), archive)}}},
        {.label = "matching digest", .fullChecksum = " sha256:" + upper(good) + " "},
        {.label = "no checksum", .uncheckedNotes = 1},
        {.label = "resumed after the intact start of the archive",
         .fullChecksum = good,
         .requestedFiles = {resumed},
         .partBefore = archive.substr(0, half)},
        // The digest of the damaged start and the rest; fetched again whole, it matches.
        {.label = "resumed after a damaged start",
         .fullChecksum = good,
         .requestedFiles = {resumed, "full.zip"},
         .mismatches = {{fullPath, good}},
         .partBefore = std::string(half, 'x')},
        // Noted once per process only.
        {.label = "checksum of an unknown kind", .fullChecksum = "crc32:1234abcd"},
    };
    Scene scene;
    const fs::path loader = Scene::folderOfTarget(app_loader);
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.label);
        Observed observed;
        // Each case starts from an empty download folder and a loader folder holding only old.txt,
        // so nothing one case leaves behind can be reused by the next.
        fs::remove_all(Scene::downloadFolder());
        fs::remove_all(loader);
        ZipTest::writeAll(loader / "old.txt", "old");
        // The in-memory record and the one on disk both say 1.0.0, which is the version the
        // difference file is published from.
        Launcher::versionRecord(app_loader).version = "1.0.0";
        writeRecord(app_loader, "1.0.0");
        Release release{"1.0.1", {archive, c.fullChecksum}, {}};
        if (c.differenceChecksum) {
            release.from.emplace("1.0.0", Payload{patch, *c.differenceChecksum, true, true, "rtp"});
        }
        scene.publish(app_loader, release);
        // Seeded after publishing, so the launcher finds these files already present when the
        // update starts.
        if (c.localBefore) {
            ZipTest::writeAll(Scene::downloadFolder() / "full.zip", *c.localBefore);
        }
        if (c.partBefore) {
            ZipTest::writeAll(Scene::downloadFolder() / "full.zip.part", *c.partBefore);
        }

        EXPECT_EQ(scene.update(app_loader), c.result);

        std::vector<std::string> expectedRequests;
        for (const std::string& file : c.requestedFiles) {
            expectedRequests.push_back("/cdn" + Scene::payloadPath(app_loader, "1.0.1", file));
        }
        EXPECT_EQ(scene.payloadRequests(), expectedRequests);
        const auto events = observed.events("CHECKSUM_MISMATCH");
        // ASSERT rather than EXPECT, so the loop below never indexes past the end of either
        // vector.
        ASSERT_EQ(events.size(), c.mismatches.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& fields = events[i]["~"];
            EXPECT_EQ(std::string(events[i]["LogClass"].GetString()), "error");
            EXPECT_EQ(std::string(fields["s@path"].GetString()), c.mismatches[i].first);
            EXPECT_EQ(std::string(fields["s@expected"].GetString()), c.mismatches[i].second);
            // Rebuilds the bytes the launcher hashed for this event. A difference file hashes the
            // patch. The first event after a seeded local file hashes that file. The first event
            // after a seeded part file hashes its damaged start followed by the archive from
            // offset half. Any later fetch hashes the archive itself.
            std::string payload = archive;
            if (c.mismatches[i].first == diffPath) {
                payload = patch;
            } else if (c.localBefore && i == 0) {
                payload = *c.localBefore;
            } else if (c.partBefore && i == 0) {
                payload = *c.partBefore + archive.substr(c.partBefore->size());
            }
            // The hex length of the expected digest selects the algorithm: 64 selects SHA-256, 40
            // selects SHA-1, and anything else (32 for the MD5 case) selects MD5.
            const std::size_t digestLength = c.mismatches[i].second.size();
            const EVP_MD* digest = digestLength == 64   ? EVP_sha256()
                                   : digestLength == 40 ? EVP_sha1()
                                                        : EVP_md5();
            EXPECT_EQ(std::string(fields["s@computed"].GetString()), digestHex(digest, payload));
        }
        std::size_t notes = 0;
        for (const std::string& line : observed.lines()) {
            notes += line.find("checksum not verified") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(notes, c.uncheckedNotes);
        // A success, including the fallback from a damaged difference file to the full archive,
        // leaves only the archive's ZOzar.exe and records 1.0.1. A failure keeps old.txt and
        // 1.0.0.
        if (c.result == SUCCESS) {
            EXPECT_EQ(treeOf(loader), std::vector<std::string>{"ZOzar.exe"});
            EXPECT_EQ(recordOnDisk(app_loader).first, "1.0.1");
        } else {
            EXPECT_EQ(treeOf(loader), std::vector<std::string>{"old.txt"});
            EXPECT_EQ(recordOnDisk(app_loader).first, "1.0.0");
        }
        // Nothing damaged stays behind for a later run to resume or reuse.
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "full.zip"));
        // Part files and difference files are checked as well, since a damaged part would
        // otherwise be resumed by the next run.
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "full.zip.part"));
        EXPECT_FALSE(fs::exists(Scene::downloadFolder() / "diff0.rtp"));
    }
}

}  // namespace
}  // namespace UpdateProcedureTest
