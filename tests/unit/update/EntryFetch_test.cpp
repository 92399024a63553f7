/*
 * Tests of fetchEntries, which mends installed game files by asking base URLs for byte ranges of
 * the release's zip archive and writing the listed entries out of them. Each test builds a
 * ReleasedGame, serves its site folder or a scripted handler through TestHttpServer, and damages
 * or removes installed files. It then checks the outcome, the mended list, the installed files,
 * how many range requests each server saw and the bytes fetched. The scripted handler answerRange
 * lets one server fail a range in a chosen way while a later base URL stays honest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EntryFetchTestSupport.h"
#include "support/IdleRunHost.h"
#include "support/TestHttpServer.h"
#include "update/EntryFetch.h"
#include "update/EntryRuns.h"

// Mending installed files from byte ranges of the release's full archive, served by the
// loopback server: honestly, or in each way a broken or hostile server answers a range.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using namespace EntryFetchSupport;
using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::RecordedRequest;
using TestSupport::TestHttpServer;

// Parses "bytes=first-last" into its two inclusive bounds, so "bytes=100-199" gives (100, 199); a
// header without the prefix or without a dash gives nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> askedRange(const RecordedRequest& request) {
    const std::string header = request.header("Range");
    const std::size_t dash = header.find('-');
    if (header.rfind("bytes=", 0) != 0 || dash == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(std::stoull(header.substr(6, dash - 6)),
                          std::stoull(header.substr(dash + 1)));
}

// Collects the servers' base URLs in the order given.
BaseUrlList baseUrls(const std::vector<const TestHttpServer*>& servers) {
    BaseUrlList urls;
    for (const TestHttpServer* server : servers) {
        urls.add(server->baseUrl(), false);
    }
    return urls;
}

// The number of requests a server recorded for the archive's path, one per range asked.
std::size_t rangeRequests(const TestHttpServer& server) {
    return server.requestsFor(kArchivePath).size();
}

// z.bin is asked first but reported last, so result.mended follows the entries' order in the
// archive. The progress callback must never go backwards, its last value must equal bytesFetched,
// and three runs of ranges still cost under a quarter of the archive.
TEST(EntryFetchTest, MendsDamagedAndMissingFilesAndLeavesTheRestAlone) {
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer server;
    server.serveDirectory(game.site.path());
    game.damage("data/b.bin");
    fs::remove(game.installed / "readme.txt");
    fs::remove_all(game.installed / "media" / "sub");
    BaseUrlList urls = baseUrls({&server});

    std::uint64_t lastProgress = 0;
    const EntryFetchRequest request = game.request({"media/sub/z.bin", "data/b.bin", "readme.txt"});
    const EntryFetchResult result = fetchEntries(request, urls, [&](std::uint64_t fetched) {
        EXPECT_GE(fetched, lastProgress);
        lastProgress = fetched;
    });

    EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
    EXPECT_EQ(result.mended,
              (std::vector<std::string>{"readme.txt", "data/b.bin", "media/sub/z.bin"}));
    game.expectInstalledWhole({"readme.txt", "data/b.bin", "media/sub/z.bin"});
    game.expectNoTemporaries();
    // Three runs: readme.txt and data/b.bin are apart by data/a.bin, media/sub/z.bin by the
    // large media/big.bin.
    EXPECT_EQ(rangeRequests(server), 3u);
    EXPECT_EQ(lastProgress, result.bytesFetched);
    EXPECT_LT(result.bytesFetched, game.archiveBytes().size() / 4);
}

// With the whole installed folder removed, the fetch has to create every parent folder again
// before writing all six entries.
TEST(EntryFetchTest, AGameFolderThatIsGoneComesBackWhole) {
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer server;
    server.serveDirectory(game.site.path());
    fs::remove_all(game.installed.path());
    const std::vector<std::string> every{"readme.txt", "data/a.bin",    "data/b.bin",
                                         "data/c.bin", "media/big.bin", "media/sub/z.bin"};
    BaseUrlList urls = baseUrls({&server});

    const EntryFetchResult result = fetchEntries(game.request(every), urls);

    EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
    game.expectInstalledWhole(every);
}

// The three data/ entries sit next to each other in the archive, so one range covers them, and the
// bytes fetched stay within 10% above their summed compressed sizes, e.g. at most 1100 for 1000.
TEST(EntryFetchTest, NeighbouringEntriesComeInOneRangeOfAboutTheirSize) {
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer server;
    server.serveDirectory(game.site.path());
    const std::vector<std::string> wanted{"data/a.bin", "data/b.bin", "data/c.bin"};
    for (const std::string& path : wanted) {
        game.damage(path);
    }
    BaseUrlList urls = baseUrls({&server});

    const EntryFetchResult result = fetchEntries(game.request(wanted), urls);

    EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
    EXPECT_EQ(rangeRequests(server), 1u);
    game.expectInstalledWhole(wanted);
    EXPECT_LE(result.bytesFetched, compressedBytes(game.listedFiles(wanted)) * 11 / 10);
}

// The assertion guards the premise: data/b.bin's compressed size is below kMaxMergedGap, so the
// gap between a.bin and c.bin is bridged within one range instead of split into two.
TEST(EntryFetchTest, ASmallKeptEntryBetweenTwoWantedOnesIsFetchedAcrossNotAsked) {
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer server;
    server.serveDirectory(game.site.path());
    ASSERT_LT(game.listed("data/b.bin").compressedSize, kMaxMergedGap);
    game.damage("data/a.bin");
    game.damage("data/c.bin");
    BaseUrlList urls = baseUrls({&server});

    const EntryFetchResult result = fetchEntries(game.request({"data/a.bin", "data/c.bin"}), urls);

    EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
    EXPECT_EQ(rangeRequests(server), 1u);
    // data/b.bin came across the wire but was not written.
    game.expectInstalledWhole({"data/a.bin", "data/c.bin"});
}

// The range for an entry reaches only some slack past its local header; a 304-byte extra field
// outruns it, so a second range fetches the rest, and the total still stays within 10% of the
// entry's compressed size.
TEST(EntryFetchTest, AnExtraFieldLongerThanTheSlackCostsASecondRangeOnly) {
    std::vector<ZipTest::Entry> entries = ReleasedGame::usualEntries();
    // An unknown extra block (id 0xCAFE) of 300 bytes in the local header.
    entries[3].localExtra = std::string("\xFE\xCA\x2C\x01", 4) + std::string(300, 'e');
    ReleasedGame game(entries);
    TestHttpServer server;
    server.serveDirectory(game.site.path());
    game.damage("data/c.bin");
    BaseUrlList urls = baseUrls({&server});

    const EntryFetchResult result = fetchEntries(game.request({"data/c.bin"}), urls);

    EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
    EXPECT_EQ(rangeRequests(server), 2u);
    game.expectInstalledWhole({"data/c.bin"});
    EXPECT_LE(result.bytesFetched, compressedBytes(game.listedFiles({"data/c.bin"})) * 11 / 10);
}

// How a server answers a range request for the archive.
enum class Serving {
    // Answers exactly the asked bytes as 206 with a Content-Range naming them.
    honest,
    // 200 with the whole archive.
    wholeArchive,
    // 416 with a Content-Range that gives only the archive's size.
    unsatisfiable,
    // The asked bytes announced, half of them sent, then the connection reset.
    truncated,
    // The asked bytes and more, the length announcing them all.
    longerAnnounced,
    // The asked bytes and more, without a length.
    longerUnannounced,
    // 206 for a range one byte further on, with its bytes.
    otherRange,
    // 206 naming the asked range, with the bytes found 7 bytes further on.
    shiftedBytes,
    // The asked bytes with one byte of the entry's data changed.
    alteredData,
};

// For bytes=100-199 of an archive of N bytes, honest sends archive[100..199] as "bytes 100-199/N",
// otherRange sends archive[101..200] as "bytes 101-200/N", and shiftedBytes sends
// archive[107..206] under "bytes 100-199/N". The body starts as last - first + 1 bytes; the longer
// cases add 4096 more.
Answer answerRange(Serving serving, const std::string& archive, const RecordedRequest& request) {
    const auto range = askedRange(request);
    // A request without a usable Range header also gets the whole archive, as a 200 with
    // honourRanges cleared.
    if (serving == Serving::wholeArchive || !range) {
        Answer whole = Answer::ok(archive);
        whole.honourRanges = false;
        return whole;
    }
    if (serving == Serving::unsatisfiable) {
        Answer answer = Answer::withStatus(416);
        answer.headers = {{"Content-Range", "bytes */" + std::to_string(archive.size())}};
        return answer;
    }
    auto [first, last] = *range;
    std::uint64_t from = first;
    if (serving == Serving::otherRange) {
        ++first;
        ++last;
        from = first;
    } else if (serving == Serving::shiftedBytes) {
        from = first + 7;
    }
    Answer answer = Answer::withStatus(206, archive.substr(from, last - first + 1));
    answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" +
                                            std::to_string(archive.size())}};
    switch (serving) {
        case Serving::truncated:
            answer.fault = Fault::ResetMidBody;
            break;
        case Serving::longerAnnounced:
            answer.body += std::string(4096, 'x');
            break;
        case Serving::longerUnannounced:
            answer.body += std::string(4096, 'x');
            answer.fault = Fault::NoLength;
            break;
        case Serving::alteredData:
            // Flipping bits of the body's middle byte keeps length and range correct, so only the
            // check of the entry's contents can notice.
            answer.body[answer.body.size() / 2] ^= 0x55;
            break;
        default:
            break;
    }
    return answer;
}

// One row of the table below, for each Serving value other than honest.
struct ServerCase {
    const char* label;
    Serving serving;
    // Served by this server alone.
    EntryFetchOutcome alone;
    // With an honest copy of the site as the next base URL: whether that one was asked.
    bool fallsToNext;
};

// Every row runs twice, alone and with an honest server second, and the hostile server must be
// asked exactly once either way, so a failed range is not retried on the same URL. A server that
// ignores ranges ends the fetch as rangesUnsupported without trying the next URL.
TEST(EntryFetchTest, EachWayAServerFailsARangeHasItsOwnOutcome) {
    const ServerCase cases[] = {
        {"whole archive", Serving::wholeArchive, EntryFetchOutcome::rangesUnsupported, false},
        {"416", Serving::unsatisfiable, EntryFetchOutcome::failed, true},
        {"truncated", Serving::truncated, EntryFetchOutcome::failed, true},
        {"longer, announced", Serving::longerAnnounced, EntryFetchOutcome::failed, true},
        // Every asked byte arrived before the others, and the entries checked out.
        {"longer, unannounced", Serving::longerUnannounced, EntryFetchOutcome::allMended, false},
        {"other range", Serving::otherRange, EntryFetchOutcome::failed, true},
        {"shifted bytes", Serving::shiftedBytes, EntryFetchOutcome::failed, true},
        {"altered data", Serving::alteredData, EntryFetchOutcome::listDisagrees, true},
    };
    // A large archive: a server that ignores ranges must not get to send it.
    std::vector<ZipTest::Entry> entries = ReleasedGame::usualEntries();
    // A 3 MiB entry of noise makes the archive large, so taking a 200 answer that carries it whole
    // would be costly.
    entries.push_back(ZipTest::fileEntry("media/huge.bin", content(3 * 1024 * 1024, 7, false)));
    ReleasedGame game(entries);
    const std::vector<std::string> wanted{"data/b.bin", "data/c.bin"};

    for (const ServerCase& c : cases) {
        for (const bool withHonestCopy : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (withHonestCopy ? ", honest copy next" : ""));
            // Damage is laid again on every pass, because an earlier pass may have mended the
            // files.
            for (const std::string& path : wanted) {
                game.damage(path);
            }
            // Fresh servers on each pass, so the request counts checked below start from zero.
            TestHttpServer hostile;
            hostile.handle(kArchivePath, [&](const RecordedRequest& request) {
                return answerRange(c.serving, game.archiveBytes(), request);
            });
            TestHttpServer honest;
            honest.serveDirectory(game.site.path());
            BaseUrlList urls =
                withHonestCopy ? baseUrls({&hostile, &honest}) : baseUrls({&hostile});

            const EntryFetchResult result = fetchEntries(game.request(wanted), urls);

            EXPECT_EQ(rangeRequests(hostile), 1u);
            game.expectNoTemporaries();
            if (withHonestCopy && c.fallsToNext) {
                EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
                EXPECT_EQ(rangeRequests(honest), 1u);
                game.expectInstalledWhole(wanted);
                continue;
            }
            EXPECT_EQ(result.outcome, c.alone) << result.reason;
            EXPECT_EQ(rangeRequests(honest), 0u);
            // A mended outcome must leave both files whole; any other outcome must mend nothing
            // and leave data/b.bin still damaged.
            if (c.alone == EntryFetchOutcome::allMended) {
                game.expectInstalledWhole(wanted);
                continue;
            }
            EXPECT_TRUE(result.mended.empty());
            EXPECT_TRUE(readFile(game.installed / "data/b.bin") != game.data("data/b.bin"));
            // With a 200 whole-archive answer none of the body is taken, so zero bytes are
            // counted.
            if (c.serving == Serving::wholeArchive) {
                EXPECT_EQ(result.bytesFetched, 0u);
            }
        }
    }
}

// data/c.bin's listed SHA-256 becomes 64 'f' digits, well formed but wrong, so every copy fails
// the check for it: each server is asked once and the outcome is listDisagrees.
TEST(EntryFetchTest, AListThatDisagreesWithTheArchiveOnEveryCopyIsReported) {
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer first;
    TestHttpServer second;
    first.serveDirectory(game.site.path());
    second.serveDirectory(game.site.path());
    game.damage("data/c.bin");
    EntryFetchRequest request = game.request({"data/a.bin", "data/c.bin"});
    request.files[1].sha256 = std::string(64, 'f');
    BaseUrlList urls = baseUrls({&first, &second});

    const EntryFetchResult result = fetchEntries(request, urls);

    EXPECT_EQ(result.outcome, EntryFetchOutcome::listDisagrees) << result.reason;
    // The entry before it checked out and is in place; the other is left as it was.
    EXPECT_EQ(result.mended, std::vector<std::string>{"data/a.bin"});
    EXPECT_EQ(rangeRequests(first), 1u);
    EXPECT_EQ(rangeRequests(second), 1u);
    EXPECT_TRUE(readFile(game.installed / "data/c.bin") != game.data("data/c.bin"));
    game.expectNoTemporaries();
}

// Each request changes only the second listed file: a path climbing out with .., an absolute path,
// .. with backslashes, a duplicate of data/a.bin's path, a changed method, a digest too short, or
// a header offset 10 bytes into data/a.bin's entry. Every one is refused before any range is
// asked, and no installed file is touched.
TEST(EntryFetchTest, AListThatCannotBeFetchedSafelyIsRefusedBeforeAnyRequest) {
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer server;
    server.serveDirectory(game.site.path());
    const auto withChange = [&](auto change) {
        EntryFetchRequest request = game.request({"data/a.bin", "data/c.bin"});
        change(request.files[1]);
        return request;
    };
    const EntryFetchRequest requests[] = {
        withChange([](ReleaseFile& file) { file.path = "../outside.bin"; }),
        withChange([](ReleaseFile& file) { file.path = "/tmp/outside.bin"; }),
        withChange([](ReleaseFile& file) { file.path = "data/../../outside.bin"; }),
        withChange([](ReleaseFile& file) { file.path = "data\\..\\..\\outside.bin"; }),
        withChange([](ReleaseFile& file) { file.path = "data/a.bin"; }),
        withChange([](ReleaseFile& file) { file.method = 12; }),
        withChange([](ReleaseFile& file) { file.sha256 = "abc"; }),
        withChange([&](ReleaseFile& file) {
            file.headerOffset = game.listed("data/a.bin").headerOffset + 10;
        }),
    };
    for (const EntryFetchRequest& request : requests) {
        SCOPED_TRACE(request.files[1].path);
        BaseUrlList urls = baseUrls({&server});
        const EntryFetchResult result = fetchEntries(request, urls);
        EXPECT_EQ(result.outcome, EntryFetchOutcome::refused);
        EXPECT_EQ(rangeRequests(server), 0u);
    }
    // The ../outside.bin path would land beside the installed folder, in its parent.
    EXPECT_FALSE(fs::exists(game.installed.path().parent_path() / "outside.bin"));
    game.expectInstalledWhole();
}

// The slow server sends 16 KiB every 20 ms and the first progress report cancels the run, so the
// transfer ends before data/a.bin's compressed size has arrived; the next server is never asked
// and data/a.bin keeps its damage with no temporary file left behind.
TEST(EntryFetchTest, ACancelEndsTheTransferAndLeavesTheFileAsItWas) {
    LauncherTest::IdleDownloadRun run;
    ReleasedGame game(ReleasedGame::usualEntries());
    TestHttpServer slow;
    slow.handle(kArchivePath, [&](const RecordedRequest& request) {
        Answer answer = answerRange(Serving::honest, game.archiveBytes(), request);
        answer.chunkSize = 16 * 1024;
        answer.chunkDelay = std::chrono::milliseconds(20);
        return answer;
    });
    TestHttpServer next;
    next.serveDirectory(game.site.path());
    game.damage("data/a.bin");
    BaseUrlList urls = baseUrls({&slow, &next});

    const EntryFetchResult result = fetchEntries(game.request({"data/a.bin", "media/sub/z.bin"}),
                                                 urls, [&](std::uint64_t) { run.cancelByUser(); });

    EXPECT_EQ(result.outcome, EntryFetchOutcome::cancelled) << result.reason;
    EXPECT_TRUE(result.mended.empty());
    EXPECT_LT(result.bytesFetched, game.listed("data/a.bin").compressedSize);
    EXPECT_EQ(rangeRequests(slow), 1u);
    EXPECT_EQ(rangeRequests(next), 0u);
    EXPECT_TRUE(readFile(game.installed / "data/a.bin") != game.data("data/a.bin"));
    game.expectNoTemporaries();
}

}  // namespace
}  // namespace Launcher
