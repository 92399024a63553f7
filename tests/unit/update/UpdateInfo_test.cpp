/*
 * Unit tests of how CUpdateINFO reads an update manifest. They check how loadDocument fills the
 * full item and the per-version difference items, how the base path and setCurrentPath shape each
 * item's file, what clear keeps, and how acceptManifest refuses a body and which telemetry event
 * it reports. Each case loads into its own CUpdateINFO. Each expectation carries the case's label
 * or item text, so a failure names its case.
 */
#include "update/UpdateInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UpdateInfoTestSupport.h"
#include "support/TestHttpServer.h"
#include "util/Platform.h"

namespace Launcher {
namespace {

using UpdateTest::ReportedEvents;

// Parses the test's own JSON. A parse error fails the test without stopping it, and the document
// is still returned for loadDocument to see as written.
rapidjson::Document parsed(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

// A manifest of the game whose "full" item is `item` (JSON text) under the path "base".
std::string manifestWithFull(const std::string& item) {
    // The item text is spliced in unchecked, so a case may give a member of any JSON type. With
    // path "base", an item without a file comes out as "base/".
    return R"({"update":{"name":"app_game","version":"1","path":"base","full":)" + item + "}}";
}

// One item text and what loadDocument must derive from it: the file joined to the base path, the
// size in 64 bits, the type and the checksum.
struct ItemCase {
    const char* item;
    std::string file;
    std::uint64_t size;
    UpdateFileType type;
    std::string checksum;
};

// A member of the wrong JSON type leaves its default: empty text, size 0, type Zip. 1.5e3 gives 0
// although it equals 1500, and "RTP" and "Rtp" both give Rtp, so type names match without regard
// to letter case.
TEST(UpdateInfoTest, ItemMembersOfTheWrongTypeCountAsAbsent) {
    const ItemCase cases[] = {
        {R"({"file":"full.zip","size":1500,"type":"zip","checksum":"abc"})", "base/full.zip", 1500,
         Zip, "abc"},
        // Sizes of 4 GiB and more keep every bit; a negative number is no size.
        {R"({"size":5000000000})", "base/", 5000000000u, Zip, ""},
        {R"({"size":4294967296})", "base/", 4294967296u, Zip, ""},
        {R"({"size":18446744073709551615})", "base/", 18446744073709551615u, Zip, ""},
        {R"({"size":-1})", "base/", 0, Zip, ""},
        // Fractions and texts are no sizes; unknown types are archives.
        {R"({"size":1.5e3,"type":"RTP"})", "base/", 0, Rtp, ""},
        {R"({"size":"1500","type":"7z"})", "base/", 0, Zip, ""},
        {R"({"file":7,"type":1,"checksum":5})", "base/", 0, Zip, ""},
        {R"({"file":"sub/x.rtp","type":"Rtp"})", "base/sub/x.rtp", 0, Rtp, ""},
    };
    for (const ItemCase& c : cases) {
        CUpdateINFO manifest;
        ASSERT_EQ(manifest.loadDocument(parsed(manifestWithFull(c.item))), SUCCESS) << c.item;
        EXPECT_EQ(manifest.full.file, c.file) << c.item;
        EXPECT_EQ(manifest.full.size, c.size) << c.item;
        EXPECT_EQ(manifest.full.type, c.type) << c.item;
        EXPECT_EQ(manifest.full.checksum, c.checksum) << c.item;
    }
}

// {{os}} comes from Platform::kOsTemplateName. {{currentPath}} and {{version}} come from the
// manifest, and {{Version}} stays as written, so placeholders match letter case. Trailing slashes
// collapse to one before the file: "cdn/x///" with "f" gives "cdn/x/f", and an empty or all-slash
// path gives just "f".
TEST(UpdateInfoTest, BasePathExpandsPlaceholdersAndEndsWithOneSlash) {
    struct Case {
        const char* path;
        std::string version;
        std::string expectedFile;
    };
    const std::string os = Platform::kOsTemplateName;
    const Case cases[] = {
        {"{{currentPath}}/{{version}}//", "1.2.3", "/prod/a/1.2.3/f"},
        {"cdn/x///", "1", "cdn/x/f"},
        {"", "1", "f"},
        {"///", "1", "f"},
        {"v/{{version}}/{{version}}", "2", "v/2/2/f"},
        // The URL-template variables first, then the manifest's own placeholders.
        {"{{os}}/{{Version}}", "2", os + "/{{Version}}/f"},
    };
    for (const Case& c : cases) {
        CUpdateINFO manifest;
        // Gives currentPath "/prod/a", which {{currentPath}} expands to in the first case.
        manifest.setCurrentPath("/prod/a/app_game.json?_=17");
        // The same path serves the full item and difference item "0", so both must come out alike.
        const std::string document = std::string(R"({"update":{"name":"app_game","version":")") +
                                     c.version + R"(","path":")" + c.path +
                                     R"(","full":{"file":"f"},"from":{"0":{"file":"f"}}}})";
        ASSERT_EQ(manifest.loadDocument(parsed(document)), SUCCESS) << c.path;
        EXPECT_EQ(manifest.full.file, c.expectedFile) << c.path;
        EXPECT_EQ(manifest.from["0"].file, c.expectedFile) << c.path;
    }
}

// The folder is the text before the last slash, with trailing slashes dropped, so "/a//b.json"
// gives "/a". A bare file name, a file right under the root and an empty path all give an empty
// folder.
TEST(UpdateInfoTest, CurrentPathIsTheFolderOfTheManifestPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/prod/x/launcher.json?_=17", "/prod/x"},
        {"/a//b.json", "/a"},
        {"launcher.json", ""},
        {"/launcher.json", ""},
        {"", ""},
    };
    for (const auto& [manifestPath, expected] : cases) {
        CUpdateINFO manifest;
        manifest.setCurrentPath(manifestPath);
        EXPECT_EQ(manifest.currentPath, expected) << manifestPath;
    }
}

// The root "type" sets fileType. Under "from", only object values become entries, so "1.0.1",
// given as text, is dropped and two entries remain. The second "0.9" member is the one whose
// values stay.
TEST(UpdateInfoTest, DifferenceFilesAreKeyedByVersionAndNeedObjects) {
    CUpdateINFO manifest;
    ASSERT_EQ(manifest.loadDocument(parsed(R"({"type":"rtp","update":{
        "name":"app_game","version":"1.0.2","path":"p",
        "from":{"1.0.0":{"file":"a.rtp","type":"rtp","size":10},
                "1.0.1":"b.rtp",
                "0.9":{"file":"old.rtp"},
                "0.9":{"file":"new.rtp","size":3}}}})")),
              SUCCESS);

    EXPECT_EQ(manifest.fileType, Rtp);
    ASSERT_EQ(manifest.from.size(), 2u);
    EXPECT_EQ(manifest.from.at("1.0.0").file, "p/a.rtp");
    EXPECT_EQ(manifest.from.at("1.0.0").type, Rtp);
    EXPECT_EQ(manifest.from.at("1.0.0").size, 10u);
    // A repeated version reads into the same entry again.
    EXPECT_EQ(manifest.from.at("0.9").file, "p/new.rtp");
    EXPECT_EQ(manifest.from.at("0.9").size, 3u);
    // No "full": its file stays empty, so its download fails later.
    EXPECT_EQ(manifest.full.file, "");
}

// clear empties every text, both items' data and currentPath, but leaves full.type and fileType at
// Rtp. The later load sets fileType afresh and falls back to Zip when there is no root "type".
TEST(UpdateInfoTest, ReloadKeepsNothingOfTheOlderManifestButTheTypes) {
    CUpdateINFO manifest;
    manifest.setCurrentPath("/m/app_game.json");
    ASSERT_EQ(manifest.loadDocument(parsed(R"({"type":"rtp","update":{
        "name":"app_game","version":"1","path":"p","arch":"x64",
        "full":{"file":"f.zip","size":9,"type":"rtp","checksum":"c"},
        "from":{"0":{"file":"d"}}}})")),
              SUCCESS);

    manifest.clear();
    EXPECT_EQ(manifest.name, "");
    EXPECT_EQ(manifest.version, "");
    EXPECT_EQ(manifest.path, "");
    EXPECT_EQ(manifest.arch, "");
    EXPECT_EQ(manifest.full.file, "");
    EXPECT_EQ(manifest.full.size, 0u);
    EXPECT_EQ(manifest.full.checksum, "");
    EXPECT_TRUE(manifest.from.empty());
    EXPECT_EQ(manifest.currentPath, "");
    EXPECT_EQ(manifest.full.type, Rtp);
    EXPECT_EQ(manifest.fileType, Rtp);

    ASSERT_EQ(manifest.loadDocument(parsed(R"({"update":{"name":"app_game","version":"2"}})")),
              SUCCESS);
    EXPECT_EQ(manifest.version, "2");
    EXPECT_EQ(manifest.path, "");
    EXPECT_EQ(manifest.full.file, "");
    EXPECT_EQ(manifest.fileType, Zip);
}

// One body handed to acceptManifest for a target, the code it must return and, for a refusal, the
// one event it must report.
struct AcceptCase {
    const char* label;
    UPDATE target;
    std::string body;
    RESULT_CODE result;
    // The event expected for a refusal: its name and its text fields besides "fullURL".
    const char* event;
    std::vector<std::pair<std::string, std::string>> fields;
};

// The name check ignores letter case, so "Launcher" passes for launcher. A body that is not one
// well-formed UTF-8 JSON value gives FAIL_TO_PARSE_JSON, and a non-object root or "update" gives
// INVALID_FORMAT; both report the parse-error event with the body as "content". A missing or
// non-string name reads as "" and gives MISMATCH_VERSION_NAME.
TEST(UpdateInfoTest, AcceptManifestRefusesWhatIsNotTheTargetsManifest) {
    const char* parseError = Events::kLoadRemoteParseError;
    const char* mismatch = Events::kLoadRemoteVersionNameMismatch;
    const AcceptCase cases[] = {
        {"name in other letter case",
         launcher,
         R"({"update":{"name":"Launcher"}})",
         SUCCESS,
         nullptr,
         {}},
        {"not JSON",
         app_game,
         "<html>busy</html>",
         FAIL_TO_PARSE_JSON,
         parseError,
         {{"update_type", "app_game"},
          {"ret", "FAIL_TO_PARSE_JSON"},
          {"content", "<html>busy</html>"}}},
        {"two documents",
         app_game,
         R"({"update":{"name":"app_game"}} {})",
         FAIL_TO_PARSE_JSON,
         parseError,
         {{"ret", "FAIL_TO_PARSE_JSON"}}},
        {"not UTF-8",
         app_game,
         "{\"update\":{\"name\":\"app_game\",\"version\":\"\xff\"}}",
         FAIL_TO_PARSE_JSON,
         parseError,
         {{"ret", "FAIL_TO_PARSE_JSON"}}},
        {"no update",
         app_game,
         "{}",
         INVALID_FORMAT,
         parseError,
         {{"update_type", "app_game"}, {"ret", "INVALID_FORMAT"}, {"content", "{}"}}},
        {"update not an object",
         app_loader,
         R"({"update":"app_loader"})",
         INVALID_FORMAT,
         parseError,
         {{"update_type", "app_loader"}, {"ret", "INVALID_FORMAT"}}},
        {"root an array",
         app_game,
         R"([{"update":{"name":"app_game"}}])",
         INVALID_FORMAT,
         parseError,
         {{"ret", "INVALID_FORMAT"}}},
        {"other target",
         app_loader,
         R"({"update":{"name":"app_game","version":"9"}})",
         MISMATCH_VERSION_NAME,
         mismatch,
         {{"update_type", "app_loader"}, {"update_type.remote", "app_game"}}},
        {"no name",
         app_game,
         R"({"update":{"version":"9"}})",
         MISMATCH_VERSION_NAME,
         mismatch,
         {{"update_type", "app_game"}, {"update_type.remote", ""}}},
        {"name not a string",
         launcher,
         R"({"update":{"name":["launcher"]}})",
         MISMATCH_VERSION_NAME,
         mismatch,
         {{"update_type.remote", ""}}},
    };
    // Every reported event must carry this URL, query included, as "fullURL".
    const std::string url = "http://cdn.test/m/manifest.json?_=1";
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh server and ReportedEvents for each case flush and forget records of earlier
        // cases before the call.
        TestSupport::TestHttpServer telemetry;
        ReportedEvents events(telemetry);
        CUpdateINFO manifest;

        EXPECT_EQ(manifest.acceptManifest(c.target, c.body, url), c.result);

        const auto parseErrors = events.named(parseError);
        const auto mismatches = events.named(mismatch);
        // A refusal must raise exactly one event across both names, and an accepted body must
        // raise none.
        EXPECT_EQ(parseErrors.size() + mismatches.size(), c.event == nullptr ? 0u : 1u);
        const auto& raised = c.event == parseError ? parseErrors : mismatches;
        // Field checks run only when the single expected event arrived. Otherwise the count check
        // above has already failed.
        if (c.event == nullptr || raised.size() != 1) {
            continue;
        }
        EXPECT_EQ(std::string(raised[0]["LogClass"].GetString()), "error");
        EXPECT_EQ(ReportedEvents::text(raised[0], "fullURL"), url);
        for (const auto& [field, value] : c.fields) {
            EXPECT_EQ(ReportedEvents::text(raised[0], field), value) << field;
        }
    }
}

// The manifest is read before the name is compared, so a refused body still leaves its version "7"
// behind. A caller cannot take a refused manifest as unchanged.
TEST(UpdateInfoTest, ARefusedManifestKeepsWhatWasRead) {
    CUpdateINFO manifest;
    EXPECT_EQ(
        manifest.acceptManifest(app_game, R"({"update":{"name":"launcher","version":"7"}})", "u"),
        MISMATCH_VERSION_NAME);
    EXPECT_EQ(manifest.version, "7");
}

}  // namespace
}  // namespace Launcher
