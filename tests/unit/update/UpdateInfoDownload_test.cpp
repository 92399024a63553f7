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

struct DownloadCase {
    const char* label;
    bool resume;
    std::uint32_t size;
    std::optional<std::string> localBefore;
    std::optional<std::string> partBefore;
    RESULT_CODE result;
    std::size_t requests;
    // The Range header of the one request; "" for none.
    std::string range;
    std::optional<std::string> localAfter;
    std::optional<std::string> partAfter;
};

TEST(UpdateInfoDownloadTest, TheFileArrivesThroughItsPartFile) {
    const std::string payload(3000, 'p');
    const std::string head = payload.substr(0, 1000);
    const auto none = std::nullopt;
    const DownloadCase cases[] = {
        {"fresh", true, 3000, none, none, SUCCESS, 1, "", payload, none},
        {"complete from an earlier run", true, 3000, payload, none, SUCCESS, 0, "", payload, none},
        {"unknown size and a file there", true, 0, std::string("x"), none, SUCCESS, 0, "", "x",
         none},
        {"a file of another size", true, 3000, std::string("x"), none, SUCCESS, 1, "", payload,
         none},
        {"an empty file there", true, 0, std::string(), none, SUCCESS, 1, "", payload, none},
        {"resumed", true, 3000, none, head, SUCCESS, 1, "bytes=1000-", payload, none},
        {"part file already whole", true, 3000, none, payload, SUCCESS, 0, "", payload, none},
        {"without resume", false, 3000, payload, head, SUCCESS, 1, "", payload, none},
        {"size differs", true, 2999, none, none, MISMATCH_FILE_SIZE, 1, "", none, ""},
    };

    UpdateTest::FakeRun run;
    TestHttpServer cdn;
    cdn.answer("/cdn/r/full.zip", Answer::ok(payload));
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
