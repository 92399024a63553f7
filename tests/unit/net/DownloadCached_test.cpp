#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/Download.h"
#include "support/CapturedLog.h"
#include "support/ScratchFolder.h"
#include "support/TestHttpServer.h"
#include "unit/net/FakeRun.h"

namespace {

using Launcher::RESULT_CODE;
using LauncherTest::ScratchFolder;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

constexpr std::int64_t kModified = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// A missing file gives an empty string, so "" stands for an absent file in the comparisons below.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The side file as it must lie on disk, written out byte by byte.
std::string record(std::int64_t modified, const std::string& remotePath) {
    std::string bytes = {'\xDA', '\xCF', '\x01', '\x00', '\0', '\0', '\0', '\0'};
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(
            static_cast<char>((static_cast<std::uint64_t>(modified) >> (8 * i)) & 0xFF));
    }
    return bytes + remotePath + '\0';
}

// Passing nullopt makes the answer carry no modification time.
Answer image(const std::string& body, std::optional<std::int64_t> modified = kModified) {
    Answer answer = Answer::ok(body);
    answer.lastModified = modified;
    return answer;
}

class DownloadCached : public ::testing::Test {
protected:
    // The constructor body runs after every member is built, so server already has its base URL
    // here.
    DownloadCached() { urls.add(server.baseUrl(), false); }

    // No expander is passed, so the remote path is requested exactly as written.
    RESULT_CODE fetch(const std::string& remotePath = "/res/Splash.png") {
        return Launcher::downloadCached(remotePath, destination.wstring(), urls, nullptr);
    }
    void writeDestination(const std::string& content) { scratch.write("img/Splash.png", content); }
    void writeRecord(const std::string& bytes) { scratch.write("img/Splash.png.cache", bytes); }
    // Gives "" when the last request carried no If-Modified-Since, and "<no request>" when no
    // request arrived, which no expectation here accepts.
    std::string sentSince() {
        const auto requests = server.requestsFor("/res/Splash.png");
        return requests.empty() ? "<no request>" : requests.back().header("If-Modified-Since");
    }

    NetTest::FakeRun run;
    LauncherTest::CapturedLog log;
    ScratchFolder scratch{"net-cached"};
    TestHttpServer server;
    Launcher::BaseUrlList urls;
    // These members are built from scratch, so they must stay declared after it.
    std::filesystem::path destination = scratch / "img" / "Splash.png";
    std::filesystem::path cacheFile = scratch / "img" / "Splash.png.cache";
    std::filesystem::path partFile = scratch / "img" / "Splash.png.part";
};

TEST_F(DownloadCached, FirstFetchStoresFileAndRecordThenAsksConditionally) {
    server.answer("/res/Splash.png", image("picture"));
    EXPECT_EQ(fetch(), Launcher::SUCCESS);
    EXPECT_EQ(readAll(destination), "picture");
    EXPECT_EQ(readAll(cacheFile), record(kModified, "/res/Splash.png"));
    EXPECT_FALSE(std::filesystem::exists(partFile));
    // The first fetch finds no record and so asks without a condition.
    EXPECT_EQ(sentSince(), "");

    EXPECT_EQ(fetch(), Launcher::NOT_MODIFIED);
    // The stored time goes back to the server as an HTTP date.
    EXPECT_EQ(sentSince(), "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(readAll(destination), "picture");
    EXPECT_EQ(readAll(cacheFile), record(kModified, "/res/Splash.png"));
    EXPECT_EQ(log.count("already newest url  : " + server.url("/res/Splash.png")), 1u);
    // Nothing beside the image and its record, also after the unchanged answer.
    std::vector<std::string> names;
    // The listing shows that no ".part" or other temporary file is left after either answer.
    for (const auto& entry : std::filesystem::directory_iterator(destination.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Splash.png", "Splash.png.cache"}));
}

TEST_F(DownloadCached, RemotePathIsExpandedForTheRequestOnly) {
    server.answer("/res/Splash.png", image("picture"));
    // Takes the place of template expansion: everything from "?" onward is replaced, so the
    // request goes out with "?_=42".
    auto expand = [](const std::string& path) { return path.substr(0, path.find('?')) + "?_=42"; };
    EXPECT_EQ(Launcher::downloadCached("/res/Splash.png?_={{timestamp}}", destination.wstring(),
                                       urls, expand),
              Launcher::SUCCESS);
    EXPECT_EQ(server.requestsFor("/res/Splash.png")[0].target, "/res/Splash.png?_=42");
    // The record keeps the unexpanded template, so a later fetch with the same template matches it
    // whatever the expansion produces.
    EXPECT_EQ(readAll(cacheFile), record(kModified, "/res/Splash.png?_={{timestamp}}"));
}

// Which stored records lead to a conditional request. Records that cannot be trusted are
// treated as fresh: the file is fetched whole and the record written anew.
TEST_F(DownloadCached, StoredRecordDecidesWhetherToAskConditionally) {
    struct Case {
        const char* name;
        std::string storedRecord;
        bool destinationExists;
        std::string since;
    };
    // Each broken record is a valid one with a single byte changed: byte 0 here and byte 2 below.
    std::string wrongMagic = record(kModified, "/res/Splash.png");
    wrongMagic[0] = 'X';
    std::string wrongVersion = record(kModified, "/res/Splash.png");
    wrongVersion[2] = 2;
    const std::string httpDate = "Tue, 14 Nov 2023 22:13:20 GMT";
    // With the 32-byte record, substr(0, 31) drops only the trailing NUL and is still accepted,
    // while substr(0, 12) ends inside the time field and is not. The path compares without regard
    // to case but must match in full, so a longer path fails. A negative time or the largest int64
    // cannot become an HTTP date (httpDate gives "" for both ranges), so those records lead to an
    // unconditional request.
    const Case cases[] = {
        {"matching record", record(kModified, "/res/Splash.png"), true, httpDate},
        {"path differs only in case", record(kModified, "/RES/splash.PNG"), true, httpDate},
        {"record without its NUL", record(kModified, "/res/Splash.png").substr(0, 31), true,
         httpDate},
        {"foreign path", record(kModified, "/res/Other.png"), true, ""},
        {"longer path", record(kModified, "/res/Splash.png.old"), true, ""},
        {"destination missing", record(kModified, "/res/Splash.png"), false, ""},
        {"wrong magic", wrongMagic, true, ""},
        {"wrong version", wrongVersion, true, ""},
        {"truncated", record(kModified, "/res/Splash.png").substr(0, 12), true, ""},
        {"empty", "", true, ""},
        {"negative time", record(-5, "/res/Splash.png"), true, ""},
        {"time past year 9999", record(INT64_C(0x7FFFFFFFFFFFFFFF), "/res/Splash.png"), true, ""},
        {"garbage", std::string(100, '\xFF'), true, ""},
    };
    // Every case gets the same answer: a conditional request ends in NOT_MODIFIED and keeps "old
    // picture", and an unconditional one brings "new picture".
    server.answer("/res/Splash.png", image("new picture"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each round because the previous case left one picture or the other behind;
        // writeRecord then overwrites the previous record.
        std::filesystem::remove(destination);
        if (c.destinationExists) {
            writeDestination("old picture");
        }
        writeRecord(c.storedRecord);
        const RESULT_CODE result = fetch();
        EXPECT_EQ(sentSince(), c.since);
        if (c.since.empty()) {
            EXPECT_EQ(result, Launcher::SUCCESS);
            EXPECT_EQ(readAll(destination), "new picture");
            // A record that could not be used is replaced by a fresh one holding the served time
            // and the requested path.
            EXPECT_EQ(readAll(cacheFile), record(kModified, "/res/Splash.png"));
        } else {
            EXPECT_EQ(result, Launcher::NOT_MODIFIED);
            EXPECT_EQ(readAll(destination), "old picture");
            // On NOT_MODIFIED the stored bytes stay as they were, including a path that differs in
            // case and a missing NUL.
            EXPECT_EQ(readAll(cacheFile), c.storedRecord);
        }
        EXPECT_FALSE(std::filesystem::exists(partFile));
    }
}

TEST_F(DownloadCached, ServerWithoutLastModifiedLeavesNoRecord) {
    writeDestination("old picture");
    // The stale record is 100 seconds older than the server's time.
    writeRecord(record(kModified - 100, "/res/Splash.png"));
    server.answer("/res/Splash.png", image("new picture", std::nullopt));
    EXPECT_EQ(fetch(), Launcher::SUCCESS);
    EXPECT_EQ(readAll(destination), "new picture");
    // With no time from the server, the old record is removed rather than kept, so the next fetch
    // is unconditional again.
    EXPECT_FALSE(std::filesystem::exists(cacheFile));

    EXPECT_EQ(fetch(), Launcher::SUCCESS);
    EXPECT_EQ(sentSince(), "");
}

TEST_F(DownloadCached, FailedFetchKeepsTheOldFileAndRemovesThePart) {
    writeDestination("old picture");
    // A record for another path keeps both requests unconditional, so each failure comes from the
    // answer and not from a cache decision.
    writeRecord(record(kModified, "/res/Other.png"));
    TestSupport::Answer broken = image(std::string(100000, 'b'));
    broken.fault = TestSupport::Fault::ResetMidBody;
    // A plain 404 and a connection reset partway through a 100000-byte body must leave the same
    // state.
    for (const Answer& answer : {Answer::withStatus(404), broken}) {
        server.answer("/res/Splash.png", answer);
        EXPECT_EQ(fetch(), Launcher::FAIL_TO_DOWNLOAD);
        EXPECT_EQ(readAll(destination), "old picture");
        EXPECT_EQ(readAll(cacheFile), record(kModified, "/res/Other.png"));
        EXPECT_FALSE(std::filesystem::exists(partFile));
    }
}

TEST_F(DownloadCached, FolderIsCreatedAndBadArgumentsAreRefused) {
    server.answer("/res/Splash.png", image("picture"));
    // Both bad calls are refused before any request reaches the server.
    EXPECT_EQ(Launcher::downloadCached("", destination.wstring(), urls, nullptr),
              Launcher::INVALID_PARAM);
    EXPECT_EQ(Launcher::downloadCached("/res/Splash.png", L"a.b", urls, nullptr),
              Launcher::INVALID_PARAM);
    EXPECT_TRUE(server.requests().empty());

    // Missing folders on the way to the destination are created, two levels deep here.
    const auto nested = scratch / "deep" / "er" / "Splash.png";
    EXPECT_EQ(Launcher::downloadCached("/res/Splash.png", nested.wstring(), urls, nullptr),
              Launcher::SUCCESS);
    EXPECT_EQ(readAll(nested), "picture");
}

// Two slots naming one remote file: one request serves both, conditional only when both hold
// the file of the same time; each slot keeps its own file and record.
TEST_F(DownloadCached, CopiesOfOneRemoteFileShareOneRequest) {
    struct Slot {
        std::string content;  // "" for no file
        std::string storedRecord;
    };
    struct Case {
        const char* name;
        Slot first;
        Slot second;
        Answer answer;
        bool conditional;
        RESULT_CODE result;
    };
    const std::string current = record(kModified, "/res/Splash.png");
    const std::string older = record(kModified - 100, "/res/Splash.png");
    const Case cases[] = {
        {"neither held", {"", ""}, {"", ""}, image("new"), false, Launcher::SUCCESS},
        {"both current",
         {"old", current},
         {"old", current},
         image("new"),
         true,
         Launcher::NOT_MODIFIED},
        {"second missing", {"old", current}, {"", ""}, image("new"), false, Launcher::SUCCESS},
        {"second without record",
         {"old", current},
         {"old", ""},
         image("new"),
         false,
         Launcher::SUCCESS},
        {"second older", {"old", current}, {"old", older}, image("new"), false, Launcher::SUCCESS},
        {"server fails",
         {"old", current},
         {"old", older},
         Answer::withStatus(500),
         false,
         Launcher::FAIL_TO_DOWNLOAD},
    };
    const std::filesystem::path paths[] = {scratch / "img" / "logo.png",
                                           scratch / "img" / "logo.culture.png"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        server.answer("/res/Splash.png", c.answer);
        // Slot i uses paths[i] for its file and paths[i] + ".cache" for its record; an empty
        // content or record means nothing is written for it.
        const Slot* slots[] = {&c.first, &c.second};
        for (int i = 0; i < 2; ++i) {
            // Files left by the previous case are removed before this case's state is written.
            std::filesystem::remove(paths[i]);
            std::filesystem::remove(paths[i].string() + ".cache");
            const std::string name = paths[i].filename().string();
            if (!slots[i]->content.empty()) {
                scratch.write("img/" + name, slots[i]->content);
            }
            if (!slots[i]->storedRecord.empty()) {
                scratch.write("img/" + name + ".cache", slots[i]->storedRecord);
            }
        }

        const std::vector<RESULT_CODE> results = Launcher::downloadCachedCopies(
            "/res/Splash.png", {paths[0].wstring(), paths[1].wstring()}, urls, nullptr);

        // Every slot gets the same result, even when one slot alone would have allowed a
        // conditional request, as in "second older".
        EXPECT_EQ(results, std::vector<RESULT_CODE>(2, c.result));
        // clearLog at the start of the case makes this count only this case's request.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].hasHeader("If-Modified-Since"), c.conditional);
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(paths[i].filename().string());
            if (c.result == Launcher::SUCCESS) {
                EXPECT_EQ(readAll(paths[i]), "new");
                EXPECT_EQ(readAll(paths[i].string() + ".cache"), current);
            } else {
                // For a slot that held nothing, readAll of the missing file gives "", which
                // matches the empty content.
                EXPECT_EQ(readAll(paths[i]), slots[i]->content);
                EXPECT_EQ(readAll(paths[i].string() + ".cache"), slots[i]->storedRecord);
            }
            EXPECT_FALSE(std::filesystem::exists(paths[i].string() + ".part"));
        }
    }
}

TEST(HttpDate, FormatsUtcInTheClassicLocale) {
    // Seconds since the epoch become the English date form shown, in UTC; negative times, and
    // times whose year would need more than four digits, give "".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {INT64_C(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT"},
        {INT64_C(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT"},
        {INT64_C(253402300800), ""},
        {-1, ""},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(Launcher::httpDate(seconds), text) << seconds;
    }
}

}  // namespace
