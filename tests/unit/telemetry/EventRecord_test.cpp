/*
 * Checks how EventRecord builds its JSON document. setEvent writes LogClass and LogName, and each
 * setter adds a typed member under "~" whose name carries a prefix: s@ for text, l@ for integers
 * and j@ for serialized JSON. The tests cover copying, null handling, replacement in place,
 * integer range, how setJson maps each JSON type, and escaping. They also check the names, field
 * order and values of the Events catalogue functions, including how a long received text is cut.
 */
#include "telemetry/EventRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/JsonText.h"

namespace Launcher {
namespace {

// Returns the "~" object, so the caller must know it exists; a record with no fields has no such
// member.
const rapidjson::Value& fields(const EventRecord& record) {
    return record.document()["~"];
}

// Lists field names in document order, which the catalogue test compares exactly.
std::vector<std::string> fieldNames(const EventRecord& record) {
    std::vector<std::string> names;
    const rapidjson::Value& all = fields(record);
    for (auto member = all.MemberBegin(); member != all.MemberEnd(); ++member) {
        names.emplace_back(member->name.GetString());
    }
    return names;
}

// Reports a parse failure but still returns the document, so a broken test input shows up as a
// failed expectation rather than a crash.
rapidjson::Document parsed(const char* json) {
    rapidjson::Document document;
    document.Parse(json);
    EXPECT_FALSE(document.HasParseError()) << json;
    return document;
}

// The second setEvent drops the first event's class, name and its s@fn field, leaving no "~"
// member at all.
TEST(EventRecordTest, SetEventStartsAFreshRecord) {
    EventRecord record;
    record.setEvent("error", "first").setText("fn", "a");
    record.setEvent("track", "second");

    EXPECT_EQ(compactJson(record.document()), R"({"LogClass":"track","LogName":"second"})");
}

TEST(EventRecordTest, TextFieldsAreCopiedAndNullStaysNull) {
    // Overwriting this buffer after the record is built shows that the record holds its own copy
    // of the text.
    std::string transient = "C:\\temp\\a.zip";
    const wchar_t* absentWide = nullptr;
    EventRecord record;
    // Null pointers become JSON null, a wide string is stored as UTF-8, and an empty wide string
    // stays an empty string rather than becoming null.
    record.setEvent("error", "x")
        .setText("fn", transient.c_str())
        .setText("desc", nullptr)
        .setTextW("path", L"D:\\Spiele\\Grüße.bin")
        .setTextW("gone", absentWide)
        .setTextW("empty", std::wstring());
    transient.assign(transient.size(), '#');

    EXPECT_EQ(compactJson(fields(record)),
              R"({"s@fn":"C:\\temp\\a.zip","s@desc":null,)"
              R"("s@path":"D:\\Spiele\\Grüße.bin","s@gone":null,"s@empty":""})");
}

TEST(EventRecordTest, SettingAFieldAgainReplacesItInPlace) {
    EventRecord record;
    // The second "a" keeps its first position ahead of "n" instead of moving to the end.
    record.setEvent("track", "x").setText("a", "1").setInt("n", 1).setText("a", "2");

    EXPECT_EQ(compactJson(fields(record)), R"({"s@a":"2","l@n":1})");
}

TEST(EventRecordTest, SetTextsKeepsTheOrderGiven) {
    EventRecord record;
    // The null pointer for "a" becomes null in the middle of the list; the order is the list's,
    // not alphabetical.
    record.setEvent("track", "x").setTexts({{"b", "2"}, {"a", nullptr}, {"c", "3"}});

    EXPECT_EQ(compactJson(fields(record)), R"({"s@b":"2","s@a":null,"s@c":"3"})");
}

TEST(EventRecordTest, IntegersKeepTheirFullRangeAndSign) {
    EventRecord record;
    // The extremes of both the signed and the unsigned 64-bit range survive without wrapping.
    record.setEvent("error", "x")
        .setInt("min", std::numeric_limits<std::int64_t>::min())
        .setUInt("max", std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(compactJson(fields(record)),
              R"({"l@min":-9223372036854775808,"l@max":18446744073709551615})");

    // setCode writes l@code either way; a negative 32-bit code stays negative, and 0xFFFFFFFF
    // stays 4294967295 rather than becoming -1.
    record.setCode(std::int32_t{-5});
    EXPECT_EQ(fields(record)["l@code"].GetInt64(), -5);
    record.setCode(std::uint32_t{0xFFFFFFFFu});
    EXPECT_EQ(fields(record)["l@code"].GetUint64(), 4294967295u);
}

TEST(EventRecordTest, SetJsonCopiesByType) {
    struct Case {
        const char* value;
        const char* expectedFields;  // "~" afterwards; null when nothing may be added
    };
    // Text, floating point and null are dropped without creating "~"; booleans become 1 or 0; an
    // object becomes one compact JSON string; an array becomes an array holding each element as
    // its own compact string.
    const Case cases[] = {
        {R"("text")", nullptr},
        {"1.5", nullptr},
        {"null", nullptr},
        {"true", R"({"l@f":1})"},
        {"false", R"({"l@f":0})"},
        {"-42", R"({"l@f":-42})"},
        {"18446744073709551615", R"({"l@f":18446744073709551615})"},
        {R"({ "a" : [1, 2], "b" : "x\ty" })", R"({"j@f":"{\"a\":[1,2],\"b\":\"x\\ty\"}"})"},
        {R"([ {"n": 1}, "s", 2 ])", R"({"j@f":["{\"n\":1}","\"s\"","2"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const rapidjson::Document value = parsed(c.value);
        EventRecord record;
        record.setEvent("track", "DEVICE").setJson("f", value);
        // A null expectation means the record must still have no "~" member, not an empty one.
        if (c.expectedFields == nullptr) {
            EXPECT_FALSE(record.document().HasMember("~"));
        } else {
            EXPECT_EQ(compactJson(fields(record)), c.expectedFields);
        }
    }
}

TEST(EventRecordTest, CompactTextEscapesOnlyWhatJsonRequires) {
    EventRecord record;
    // The explicit length of 14 covers every byte of the escape sequences, including the two-byte
    // UTF-8 letter at the end.
    record.setEvent("track", "x")
        .setText("t", std::string("q\"b\\/\b\f\n\r\t\x01\x7f\xc3\xa9", 14));

    EXPECT_EQ(compactJson(fields(record)),
              "{\"s@t\":\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\x7f\xc3\xa9\"}");
}

TEST(EventRecordTest, CatalogueEventsCarryTheirNamesAndFieldsInOrder) {
    struct Case {
        EventRecord record;
        const char* logClass;
        const char* logName;
        std::vector<std::string> fieldNames;
    };
    // Null arguments behave differently per event: fileError and rtPatchError keep their field as
    // null, while unzipError leaves out s@rz and s@fn entirely.
    Case cases[] = {
        {Events::launcherStart(L"/opt/game/", "unified", "x64", true, "1.2", "3.4"),
         "track",
         "launcher.start",
         {"s@RunFilePath", "s@ConfigArch", "s@AppLoaderArch", "l@isAutoDetectAppLoaderArch",
          "s@version_app_loader", "s@version_app_game"}},
        {Events::launcherExit("SUCCESS", "1.2", "3.4"),
         "track",
         "launcher.exit",
         {"s@result", "s@version_app_loader", "s@version_app_game"}},
        {Events::deviceEvent("Linux Debian", "12.0.0", "GenuineIntel", "cpu", 1 << 30, 1024, 64),
         "track",
         "DEVICE",
         {"s@OSFullName", "s@OSVersion", "s@CpuVendor", "s@CpuName", "l@TotalPhysMem",
          "l@TotalPhysMemMiB", "l@OSBit"}},
        {Events::fileError("rename", -2, nullptr),
         "error",
         "FileError",
         {"s@where", "l@code", "s@desc"}},
        {Events::mismatchFileSize("http://h/a.zip", 2999, 3000, 3000),
         "error",
         "MISMATCH_FILE_SIZE",
         {"s@url", "l@expectSize", "l@total", "l@contentLength"}},
        {Events::loadRemoteParseError(app_game, "FAIL_TO_PARSE_JSON", "{", "http://h/g.json"),
         "error",
         "loadRemote.parseError",
         {"s@update_type", "s@ret", "s@content", "s@fullURL"}},
        {Events::loadRemoteVersionNameMismatch(app_loader, "app_game", "http://h/l.json"),
         "error",
         "loadRemote.version_name_mismatch",
         {"s@update_type", "s@update_type.remote", "s@fullURL"}},
        {Events::rtPatchError(nullptr, 10, "CORRUPT"),
         "error",
         "RTPatch.Error",
         {"s@api", "s@fn", "l@fnSize", "s@result"}},
        {Events::unzipOpenFail(L"/tmp/a.zip", 7), "error", "unzip.openfail", {"s@fn", "l@fnSize"}},
        {Events::unzipError("UNZ_CRCERROR", "data/a.bin", "FAIL_TO_READ_ZIP_ITEM",
                            "unzReadCurrentFile"),
         "error",
         "unzipError",
         {"s@rz", "s@fn", "s@result", "s@api"}},
        {Events::unzipError(nullptr, nullptr, "FAIL_TO_UNZIP", "unzGoToNextFile"),
         "error",
         "unzipError",
         {"s@result", "s@api"}},
        {Events::failToRenameDst(L"/a.tmp", L"/a"),
         "error",
         "FAIL_TO_RENAME_DST",
         {"s@src", "s@dst"}},
        {Events::failToRunProcess(L"/opt/ZOzar.exe", 5u),
         "error",
         "FAIL_TO_RUN_PROCESS",
         {"s@file", "l@code"}},
        {Events::runProcessNotExist(L"/opt/ZOzar.exe"), "error", "runProcess.notexist", {"s@file"}},
        {Events::invalidUUID("AAAA", "garbage"), "error", "InvalidUUID", {"s@base64", "s@UUID"}},
    };
    // Field names are compared as an ordered list, so any reordering in the catalogue fails here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logName);
        const rapidjson::Document& document = c.record.document();
        EXPECT_STREQ(document["LogClass"].GetString(), c.logClass);
        EXPECT_STREQ(document["LogName"].GetString(), c.logName);
        EXPECT_EQ(fieldNames(c.record), c.fieldNames);
    }
}

TEST(EventRecordTest, CatalogueValuesKeepTypeAndSign) {
    // contentLength -1 stays signed, launcherStart's false flag becomes 0, and rtPatchError adds a
    // fixed s@api name that the caller does not pass.
    const EventRecord mismatch = Events::mismatchFileSize("u", 2999, 3000, -1);
    EXPECT_EQ(compactJson(fields(mismatch)),
              R"({"s@url":"u","l@expectSize":2999,"l@total":3000,"l@contentLength":-1})");

    const EventRecord patch = Events::rtPatchError(nullptr, 10, "CORRUPT");
    EXPECT_EQ(compactJson(fields(patch)),
              R"({"s@api":"ExaPatchApplyDoEntireFile","s@fn":null,"l@fnSize":10,)"
              R"("s@result":"CORRUPT"})");

    // 0xC0000142 exceeds the signed 32-bit range and must come back as the same unsigned value.
    const EventRecord run = Events::failToRunProcess(L"/x", 0xC0000142u);
    EXPECT_EQ(fields(run)["l@code"].GetUint64(), 0xC0000142u);

    const EventRecord start = Events::launcherStart(L"/opt/g/", "", "x86", false, "", "9");
    EXPECT_EQ(compactJson(fields(start)),
              R"({"s@RunFilePath":"/opt/g/","s@ConfigArch":"","s@AppLoaderArch":"x86",)"
              R"("l@isAutoDetectAppLoaderArch":0,"s@version_app_loader":"",)"
              R"("s@version_app_game":"9"})");
}

// A refused document may be megabytes: the event keeps its start, never half of a UTF-8
// sequence, and its length; a short one stays whole.
TEST(EventRecordTest, AReceivedTextIsCopiedUpToItsFirstFourKiB) {
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* label;
        std::string content;
        std::string copied;
    };
    std::string manyEuros;
    // 15 * 1024 * 1024 = 15728640 is a multiple of 3, so the loop stops at exactly that size,
    // holding only whole euro signs.
    while (manyEuros.size() < 15 * 1024 * 1024) {
        manyEuros += euro;
    }
    // At the limit the text is copied unchanged with no suffix. Beyond it, the copy is cut to the
    // largest multiple of three that fits, which is 4095 bytes with a 4096-byte limit, and "...
    // (15728640 bytes)" is appended.
    const Case cases[] = {
        {"short", "{\"update\":", "{\"update\":"},
        {"exactly the limit", std::string(Events::kMaxReceivedTextCopy, 'a'),
         std::string(Events::kMaxReceivedTextCopy, 'a')},
        {"15 MiB of three-byte sequences", manyEuros,
         manyEuros.substr(0, Events::kMaxReceivedTextCopy / 3 * 3) + "... (" +
             std::to_string(manyEuros.size()) + " bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const EventRecord record =
            Events::loadRemoteParseError(app_game, "FAIL_TO_PARSE_JSON", c.content, "http://h/g");
        EXPECT_EQ(std::string(fields(record)["s@content"].GetString()), c.copied);
    }
}

}  // namespace
}  // namespace Launcher
