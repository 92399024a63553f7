/*
 * Tests CJsonMapper through TwoSectionRecord, which binds three string fields to section/key
 * pairs. parse assigns a bound field only from a non-empty JSON string at its section and key, and
 * leaves every other field as it was. Malformed text returns FAIL_TO_PARSE_JSON and changes no
 * field at all. loadFile and saveFile read and write such documents. Saving writes only non-empty
 * fields as pretty-printed JSON and replaces the file whole; a failed save leaves the previous
 * file and no extra entries in the folder.
 */
#include "config/JsonMapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "support/ScratchFolder.h"

namespace {

using namespace Launcher;
using LauncherTest::ScratchFolder;

// A mapped object with fields in two sections, as the launcher's documents have them.
class TwoSectionRecord : public CJsonMapper {
public:
    // Each bind links a member to one section and key; the using-declaration below puts the base's
    // bind in the public part, so tests can try binding a field a second time.
    TwoSectionRecord() {
        bind(&clientId, "config", "clientId");
        bind(&brandId, "config", "brandId");
        bind(&version, "update", "version");
    }
    using CJsonMapper::bind;

    std::string clientId;
    std::string brandId;
    std::string version;
};

std::string readAll(const std::filesystem::path& file) {
    // Opened in binary mode so the bytes come back exactly as written, with no line-end
    // translation.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ParseCase {
    const char* label;
    std::string text;
    RESULT_CODE result;
    const char* clientId;  // expected; every record starts as "old"/"old"/"old"
    const char* brandId;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.label;
}

class JsonMapperParse : public ::testing::TestWithParam<ParseCase> {};

// Every row starts from "old" so that an untouched field is visible. version stays "old" in every
// row because no row gives update.version a string.
TEST_P(JsonMapperParse, FillsOnlyStringValuesOfWellFormedDocuments) {
    const ParseCase& c = GetParam();
    TwoSectionRecord record;
    record.clientId = record.brandId = record.version = "old";

    EXPECT_EQ(record.parse(c.text.c_str()), c.result);
    EXPECT_EQ(record.clientId, c.clientId);
    EXPECT_EQ(record.brandId, c.brandId);
    EXPECT_EQ(record.version, "old");
}

// two_documents shows that text after a complete document is an error. invalid_utf8 shows that
// nothing is assigned on failure: brandId keeps "old" even though its own value, "B", is valid.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonMapperParse,
    ::testing::Values(
        ParseCase{"string_values", R"({"config": {"clientId": "A", "brandId": "B"}})", SUCCESS, "A",
                  "B"},
        ParseCase{"number_ignored", R"({"config": {"clientId": 7}})", SUCCESS, "old", "old"},
        ParseCase{"other_types_ignored",
                  R"({"config": {"clientId": null, "brandId": true}, "update": []})", SUCCESS,
                  "old", "old"},
        ParseCase{"empty_string_ignored", R"({"config": {"clientId": ""}})", SUCCESS, "old", "old"},
        ParseCase{"root_array", R"([{"config": {"clientId": "A"}}])", SUCCESS, "old", "old"},
        ParseCase{"section_not_object", R"({"config": "clientId"})", SUCCESS, "old", "old"},
        ParseCase{"names_case_sensitive", R"({"Config": {"clientId": "A"}, "config":
                  {"ClientId": "B"}})",
                  SUCCESS, "old", "old"},
        ParseCase{"escapes_decoded", R"({"config": {"clientId": "\u00e9\"x"}})", SUCCESS,
                  "\xC3\xA9\"x", "old"},
        ParseCase{"utf8_kept", "{\"config\": {\"clientId\": \"Gr\xC3\xBC\xC3\x9F\x65\"}}", SUCCESS,
                  "Gr\xC3\xBC\xC3\x9F\x65", "old"},
        ParseCase{"two_documents", R"({"config": {"clientId": "A"}} {"x": 1})", FAIL_TO_PARSE_JSON,
                  "old", "old"},
        ParseCase{"truncated", R"({"config": {"clientId": "A")", FAIL_TO_PARSE_JSON, "old", "old"},
        ParseCase{"trailing_comma", R"({"config": {"clientId": "A",}})", FAIL_TO_PARSE_JSON, "old",
                  "old"},
        ParseCase{"comment", "// note\n{\"config\": {\"clientId\": \"A\"}}", FAIL_TO_PARSE_JSON,
                  "old", "old"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{\"config\": {\"clientId\": \"A\"}}",
                  FAIL_TO_PARSE_JSON, "old", "old"},
        ParseCase{"empty_text", "", FAIL_TO_PARSE_JSON, "old", "old"},
        ParseCase{"blank_text", " \r\n", FAIL_TO_PARSE_JSON, "old", "old"},
        ParseCase{"invalid_utf8", "{\"config\": {\"clientId\": \"A\xFF\", \"brandId\": \"B\"}}",
                  FAIL_TO_PARSE_JSON, "old", "old"},
        ParseCase{"overlong_utf8", "{\"config\": {\"clientId\": \"\xC0\xAF\"}}", FAIL_TO_PARSE_JSON,
                  "old", "old"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(JsonMapper, NullTextIsAParseFailure) {
    TwoSectionRecord record;
    // A null pointer is reported as a parse failure, like empty text, not dereferenced.
    EXPECT_EQ(record.parse(nullptr), FAIL_TO_PARSE_JSON);
}

// A second parse overwrites only the fields its document names; clientId keeps "A" from the first
// document.
TEST(JsonMapper, SecondDocumentReplacesWhatItNamesAndKeepsTheRest) {
    TwoSectionRecord record;
    ASSERT_EQ(record.parse(R"({"config": {"clientId": "A", "brandId": "B"}})"), SUCCESS);
    ASSERT_EQ(record.parse(R"({"config": {"brandId": "C"}, "update": {"version": "2"}})"), SUCCESS);
    EXPECT_EQ(record.clientId, "A");
    EXPECT_EQ(record.brandId, "C");
    EXPECT_EQ(record.version, "2");
}

TEST(JsonMapper, FieldIsBoundOnlyOnce) {
    TwoSectionRecord record;
    // bind returns false for a field that already has a binding, and the first binding stays:
    // clientId is still read from config, and update.other is ignored.
    EXPECT_FALSE(record.bind(&record.clientId, "update", "other"));
    ASSERT_EQ(record.parse(R"({"config": {"clientId": "A"}, "update": {"other": "B"}})"), SUCCESS);
    EXPECT_EQ(record.clientId, "A");
}

TEST(JsonMapper, AssignFromTakesNonEmptyValuesOfAnySource) {
    TwoSectionRecord record;
    record.brandId = "keep";
    // An empty JsonValueSource is refused with INVALID_PARAM before any field is touched.
    EXPECT_EQ(record.assignFrom(JsonValueSource()), INVALID_PARAM);

    // The source is asked for each bound field by section and key. An empty answer leaves the
    // field as it was, which is why brandId keeps "keep".
    const auto source = [](const char* section, const char* key) -> std::string {
        if (std::string(section) == "config" && std::string(key) == "clientId") {
            return "from-source";
        }
        return "";
    };
    EXPECT_EQ(record.assignFrom(source), SUCCESS);
    EXPECT_EQ(record.clientId, "from-source");
    EXPECT_EQ(record.brandId, "keep");
}

TEST(JsonMapper, ClearEmptiesEveryBoundField) {
    TwoSectionRecord record;
    ASSERT_EQ(record.parse(R"({"config": {"clientId": "A", "brandId": "B"},
                               "update": {"version": "1"}})"),
              SUCCESS);
    // clear empties every bound field, whatever section it came from.
    record.clear();
    EXPECT_EQ(record.clientId, "");
    EXPECT_EQ(record.brandId, "");
    EXPECT_EQ(record.version, "");
}

class JsonMapperFiles : public ::testing::Test {
protected:
    ScratchFolder folder{"jsonmapper"};
};

TEST_F(JsonMapperFiles, LoadFileReadsDocumentsLargerThanOneBlock) {
    // Padding pushes the values past the first 4096-byte read.
    const std::string padding(10000, ' ');
    const auto file = folder.write(
        "big.json", "{\"filler\": \"" + std::string(5000, 'x') + "\"," + padding +
                        "\"config\": {\"clientId\": \"A\"}, \"update\": {\"version\": \"9\"}}");
    TwoSectionRecord record;
    EXPECT_EQ(record.loadFile(file.wstring().c_str()), SUCCESS);
    EXPECT_EQ(record.clientId, "A");
    EXPECT_EQ(record.version, "9");
}

TEST_F(JsonMapperFiles, UnreadableOrMalformedFilesLeaveFieldsAsTheyWere) {
    // Five failures: a missing file, truncated JSON, an empty file, a lone 0xE9 byte that is not
    // UTF-8, and a folder in place of the file. Each returns FAIL_TO_PARSE_JSON and leaves
    // clientId as "old".
    const auto malformed = folder.write("bad.json", R"({"config": {"clientId": "A")");
    const auto empty = folder.write("empty.json", "");
    const auto notUtf8 = folder.write("latin1.json", "{\"config\": {\"clientId\": \"\xE9\"}}");
    std::filesystem::create_directories(folder / "dir.json");

    const std::wstring paths[] = {(folder / "missing.json").wstring(), malformed.wstring(),
                                  empty.wstring(), notUtf8.wstring(),
                                  (folder / "dir.json").wstring()};
    for (const auto& path : paths) {
        // The narrowing copy is only for the trace label; it maps each wide character to one char.
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        TwoSectionRecord record;
        record.clientId = "old";
        EXPECT_EQ(record.loadFile(path.c_str()), FAIL_TO_PARSE_JSON);
        EXPECT_EQ(record.clientId, "old");
    }
    TwoSectionRecord record;
    // A null path fails the same way as an unreadable file.
    EXPECT_EQ(record.loadFile(nullptr), FAIL_TO_PARSE_JSON);
}

TEST_F(JsonMapperFiles, SavedTextIsPrettyPrintedWithoutFinalLineBreak) {
    TwoSectionRecord record;
    record.version = "1.2";
    // Four-space indents and no final line break; only sections with a non-empty field are
    // written, so a record with only version set has just "update", and an empty record gives
    // "{}".
    EXPECT_EQ(record.toJson(), "{\n    \"update\": {\n        \"version\": \"1.2\"\n    }\n}");

    TwoSectionRecord empty;
    EXPECT_EQ(empty.toJson(), "{}");
}

TEST_F(JsonMapperFiles, SaveFileWritesNonEmptyFieldsThatLoadBack) {
    TwoSectionRecord record;
    record.clientId = "A \"quoted\" \xC3\xA9";
    record.version = "3";
    const auto file = folder / "new" / "deeper" / "record.json";

    // The "new/deeper" folders do not exist yet, so saveFile must create the missing parent
    // folders.
    ASSERT_EQ(record.saveFile(file.wstring().c_str()), SUCCESS);
    const std::string text = readAll(file);
    // brandId is empty, so neither its key nor anything under that name is written.
    EXPECT_EQ(text.find("brandId"), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    TwoSectionRecord loaded;
    ASSERT_EQ(loaded.loadFile(file.wstring().c_str()), SUCCESS);
    // The quotes and the two-byte character survive the save and the load unchanged.
    EXPECT_EQ(loaded.clientId, record.clientId);
    EXPECT_EQ(loaded.brandId, "");
    EXPECT_EQ(loaded.version, "3");
}

TEST_F(JsonMapperFiles, SaveFileReplacesAnExistingFileWhole) {
    // The old file is 5000 bytes, longer than the new text, so any leftover old bytes would show
    // up at the end.
    const auto file = folder.write("record.json", std::string(5000, '#'));
    TwoSectionRecord record;
    record.version = "4";
    ASSERT_EQ(record.saveFile(file.wstring().c_str()), SUCCESS);
    EXPECT_EQ(readAll(file), record.toJson());
    // A single entry in the folder means that nothing such as a temporary file is left beside the
    // record.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(JsonMapperFiles, FailedSaveLeavesThePreviousFileAndNoLeftovers) {
    const std::string previous = R"({"update": {"version": "1"}})";
    const auto file = folder.write("record.json", previous);

    // A value that is not valid UTF-8 makes the save fail, and the previous file is left as it
    // was.
    TwoSectionRecord notUtf8;
    notUtf8.version = "\xFF";
    EXPECT_EQ(notUtf8.saveFile(file.wstring().c_str()), FAIL_TO_WRITE_FILE);
    EXPECT_EQ(readAll(file), previous);

    // A folder where the record should be cannot be replaced by the file.
    std::filesystem::create_directories(folder / "taken.json" / "inside");
    TwoSectionRecord record;
    record.version = "2";
    EXPECT_EQ(record.saveFile((folder / "taken.json").wstring().c_str()), FAIL_TO_WRITE_FILE);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.json" / "inside"));

    // The parent cannot be created: a file is in the way.
    EXPECT_EQ(record.saveFile((folder / "record.json" / "x.json").wstring().c_str()),
              FAIL_TO_WRITE_FILE);
    EXPECT_EQ(readAll(file), previous);

    // After the three failed saves, only the two entries made by the test remain.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "record.json" || name == "taken.json") << name;
    }
}

TEST_F(JsonMapperFiles, SaveFileRefusesMissingAndShortPaths) {
    TwoSectionRecord record;
    record.version = "1";
    // A null path, an empty path and the three-character "a.j" are all refused before anything is
    // written.
    EXPECT_EQ(record.saveFile(nullptr), FAIL_TO_WRITE_FILE);
    EXPECT_EQ(record.saveFile(L""), FAIL_TO_WRITE_FILE);
    EXPECT_EQ(record.saveFile(L"a.j"), FAIL_TO_WRITE_FILE);
}

}  // namespace
