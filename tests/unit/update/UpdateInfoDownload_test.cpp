#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "UpdateInfoTestSupport.h"
#include "support/ScratchFolder.h"
#include "support/TestHttpServer.h"
#include "update/UpdateInfo.h"

namespace Launcher {
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;

std::optional<std::string> fileText(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the server has for the item, and its first 1000 bytes.
const std::string kPayload(3000, 'p');
const std::string kHead = kPayload.substr(0, 1000);

// By default: a resumable download of the whole payload into an empty folder, in one request
// without a range.
struct DownloadCase {
    const char* label = "";
    bool resume = true;
    // The item's size in the manifest (0: unknown).
    std::uint32_t size = 3000;
    // The local file and its part file before and after (nullopt: absent).
    std::optional<std::string> localBefore = std::nullopt;
    std::optional<std::string> partBefore = std::nullopt;
    RESULT_CODE result = SUCCESS;
    std::size_t requests = 1;
    // The Range header of the one request; "" for none.
    std::string range = "";
    std::optional<std::string> localAfter = kPayload;
    std::optional<std::string> partAfter = std::nullopt;
};

TEST(UpdateInfoDownloadTest, TheFileArrivesThroughItsPartFile) {
    const DownloadCase cases[] = {
        {.label = "fresh"},
        {.label = "complete from an earlier run", .localBefore = kPayload, .requests = 0},
        {.label = "unknown size and a file there",
         .size = 0,
         .localBefore = "x",
         .requests = 0,
         .localAfter = "x"},
        {.label = "a file of another size", .localBefore = "x"},
        {.label = "an empty file there", .size = 0, .localBefore = ""},
        {.label = "resumed", .partBefore = kHead, .range = "bytes=1000-"},
        {.label = "part file already whole", .partBefore = kPayload, .requests = 0},
        {.label = "without resume", .resume = false, .localBefore = kPayload, .partBefore = kHead},
        // Nothing was written, so nothing is kept to resume.
        {.label = "size differs",
         .size = 2999,
         .result = MISMATCH_FILE_SIZE,
         .localAfter = std::nullopt},
    };

    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    cdn.answer("/cdn/r/full.zip", Answer::ok(kPayload));
    UpdateTest::useCdnBases({cdn.url("/cdn")});
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.label);
        LauncherTest::ScratchFolder folder("item-download");
        const auto local = folder / "full.zip";
        const auto part = folder / "full.zip.part";
        if (c.localBefore) {
            folder.write("full.zip", *c.localBefore);
        }
        if (c.partBefore) {
            folder.write("full.zip.part", *c.partBefore);
        }
        cdn.clearLog();
        CUpdateINFO::Item item;
        item.file = "/r/full.zip";
        item.size = c.size;

        EXPECT_EQ(item.download(local.wstring(), c.resume), c.result);

        const auto requests = cdn.requestsFor("/cdn/r/full.zip");
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), c.range);
        }
        EXPECT_EQ(fileText(local), c.localAfter);
        EXPECT_EQ(fileText(part), c.partAfter);
    }
}

// A game of 4 GiB and more: the manifest's size keeps its high bits, so the server's answer
// matches it and the download resumes and completes. Sparse files stand in for the gigabytes:
// only the last bytes travel.
TEST(UpdateInfoDownloadTest, AnArchiveAbove4GiBResumesAndPassesItsSizeCheck) {
    constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + 3000;
    constexpr std::uint64_t kAlreadyThere = kSize - 2000;
    UpdateTest::FakeRun run;
    LauncherTest::ScratchFolder served("item-download-big-cdn");
    std::filesystem::create_directories(served / "r");
    served.write("r/full.zip", "");
    std::filesystem::resize_file(served / "r/full.zip", kSize);
    TestHttpServer cdn;
    cdn.serveDirectory(served.path(), "/cdn");
    UpdateTest::useCdnBases({cdn.url("/cdn")});

    LauncherTest::ScratchFolder folder("item-download-big");
    folder.write("full.zip.part", "");
    std::filesystem::resize_file(folder / "full.zip.part", kAlreadyThere);
    CUpdateINFO manifest;
    ASSERT_EQ(manifest.loadDocument([] {
        rapidjson::Document document;
        document.Parse(R"({"update":{"name":"app_game","version":"2","path":"/r",)"
                       R"("full":{"file":"full.zip","size":4294970296}}})");
        return document;
    }()),
              SUCCESS);
    ASSERT_EQ(manifest.full.size, kSize);

    EXPECT_EQ(manifest.full.download((folder / "full.zip").wstring(), true), SUCCESS);

    const auto requests = cdn.requestsFor("/cdn/r/full.zip");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kAlreadyThere) + "-");
    EXPECT_EQ(std::filesystem::file_size(folder / "full.zip"), kSize);
    // The complete file is taken as it is on the next run.
    cdn.clearLog();
    EXPECT_EQ(manifest.full.download((folder / "full.zip").wstring(), true), SUCCESS);
    EXPECT_TRUE(cdn.requestsFor("/cdn/r/full.zip").empty());
}

TEST(UpdateInfoDownloadTest, APartFileThatCannotBeCreatedFailsBeforeAnyRequest) {
    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    UpdateTest::useCdnBases({cdn.url("/cdn")});
    LauncherTest::ScratchFolder folder("item-download");
    CUpdateINFO::Item item;
    item.file = "/r/full.zip";

    EXPECT_EQ(item.download((folder / "missing" / "full.zip").wstring(), true), FAIL_TO_OPEN_FILE);
    EXPECT_TRUE(cdn.requests().empty());
}

}  // namespace
}  // namespace Launcher
