/*
 * Tests of parseJson and parseJsonFile, which accept a document only if it is one well-formed
 * UTF-8 JSON value within a size bound and a nesting bound. On refusal they leave the document
 * null. The generators build texts exactly at or one past each bound, so the cases follow any
 * change to kMaxJsonDocumentBytes, kMaxJsonNesting or kOwnFileJson. The last test shows that
 * kOwnFileJson widens both bounds for files and lets trailing NULs through, while parseJson keeps
 * the narrow bounds.
 */
#include "util/JsonInput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/ScratchFolder.h"

namespace {

using Launcher::kMaxJsonDocumentBytes;
using Launcher::kMaxJsonNesting;

// Depth counts bracket pairs: nestedArrays(2) is "[[]]", two levels.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// {"a":{"a":...{"a":1}...}} with `depth` objects.
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += "{\"a\":";
    }
    // Each level adds the five bytes {"a":, which is why the 600 KB case divides by 5.
    return text + "1" + std::string(depth, '}');
}

// [0,0,...,0] with `count` elements.
std::string wideArray(std::size_t count) {
    std::string text = "[0";
    for (std::size_t i = 1; i < count; ++i) {
        text += ",0";
    }
    return text + "]";
}

// A document of exactly `size` bytes: {"k":"xxx..."}.
std::string documentOfSize(std::size_t size) {
    // The frame {"k":""} is 8 bytes, so documentOfSize(10) gives {"k":"xx"}. size must be at least
    // 8, or the subtraction wraps.
    const std::string frame = "{\"k\":\"\"}";
    return "{\"k\":\"" + std::string(size - frame.size(), 'x') + "\"}";
}

struct ParseCase {
    const char* label;
    std::string text;
    bool accepted;
};

// Refused: one level or one byte past a bound, any bad UTF-8 (Latin-1 bytes, overlong or encoded
// surrogates, lone escaped surrogates, cut sequences) and anything beside the one value, including
// a NUL, a byte-order mark, a comment or a trailing comma. 100000 array elements pass, so the
// limit is on depth, not on count.
TEST(JsonInput, AcceptsOnlyBoundedWellFormedUtf8Documents) {
    const ParseCase cases[] = {
        {"object", R"({"update":{"name":"app_game","size":5000000000}})", true},
        {"scalar root", "17", true},
        {"arrays at the nesting limit", nestedArrays(kMaxJsonNesting), true},
        {"arrays one level deeper", nestedArrays(kMaxJsonNesting + 1), false},
        {"objects at the nesting limit", nestedObjects(kMaxJsonNesting), true},
        {"objects one level deeper", nestedObjects(kMaxJsonNesting + 1), false},
        // What overflowed the stack of a recursive parser.
        {"600 KB of brackets", std::string(600 * 1024, '['), false},
        {"600 KB of objects", nestedObjects(600 * 1024 / 5), false},
        {"wide but shallow", wideArray(100000), true},
        {"size at the bound", documentOfSize(kMaxJsonDocumentBytes), true},
        {"size one byte past the bound", documentOfSize(kMaxJsonDocumentBytes + 1), false},
        {"two-byte and four-byte characters", "[\"\xC3\xA9\xF0\x9F\x98\x80\"]", true},
        {"escaped surrogate pair", R"(["\ud83d\ude00"])", true},
        {"Latin-1 byte in a string", "[\"caf\xE9\"]", false},
        {"Latin-1 byte in a key", "{\"caf\xE9\":1}", false},
        {"overlong slash", "[\"\xC0\xAF\"]", false},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", false},
        {"lone escaped low surrogate", R"(["\udc00"])", false},
        {"lone escaped high surrogate", R"(["\ud800"])", false},
        {"truncated sequence", "[\"\xE2\x82\"]", false},
        {"NUL after the document", std::string("{}\0{\"x\":1}", 10), false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"two documents", "{}{}", false},
        {"trailing comma", "[1,]", false},
        {"comment", "// c\n{}", false},
        {"empty", "", false},
        {"HTML", "<html></html>", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        rapidjson::Document document;
        // Starting from an object lets IsNull show that a refusal reset the document.
        document.SetObject();
        EXPECT_EQ(Launcher::parseJson(c.text, document), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(document.IsNull());
        }
    }
}

// Reading from a FILE* applies the same size, depth and UTF-8 rules, and a null file is refused.
TEST(JsonInput, FilesAreReadAndBoundedLikeText) {
    LauncherTest::ScratchFolder scratch("json-input");
    const ParseCase cases[] = {
        {"small document", R"({"swf":"45"})", true},
        {"at the bound", documentOfSize(kMaxJsonDocumentBytes), true},
        {"past the bound", documentOfSize(kMaxJsonDocumentBytes + 1), false},
        {"deep", nestedArrays(100000), false},
        {"not UTF-8", "[\"\xFF\"]", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        scratch.write("doc.json", c.text);
        // Binary mode hands NULs and bytes above 0x7F to the parser unchanged.
        std::FILE* file = std::fopen((scratch / "doc.json").string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        rapidjson::Document document;
        EXPECT_EQ(Launcher::parseJsonFile(file, document), c.accepted);
        std::fclose(file);
    }
    rapidjson::Document document;
    EXPECT_FALSE(Launcher::parseJsonFile(nullptr, document));
}

// Files the program's own components write get room far beyond a server's answer, and the
// NULs an interrupted write leaves at the end; what they still refuse is refused as before.
TEST(JsonInput, OwnFilesHaveBoundsOfTheirOwn) {
    using Launcher::kOwnFileJson;
    LauncherTest::ScratchFolder scratch("json-own");
    // The cases straddle kOwnFileJson's own maxBytes and maxNesting. NULs after the document pass,
    // but a NUL inside it or non-UTF-8 text is still refused.
    const ParseCase cases[] = {
        {"past the outside bound", documentOfSize(kMaxJsonDocumentBytes + 1), true},
        {"at its bound", documentOfSize(kOwnFileJson.maxBytes), true},
        {"past its bound", documentOfSize(kOwnFileJson.maxBytes + 1), false},
        {"nested far past the outside bound", nestedArrays(kOwnFileJson.maxNesting), true},
        {"nested past its bound", nestedArrays(kOwnFileJson.maxNesting + 1), false},
        {"NULs after the document", std::string(R"({"swf":"45"})") + std::string(512, '\0'), true},
        {"NUL inside the document", std::string("{\"swf\":\0\"45\"}", 13), false},
        {"not UTF-8", "[\"\xFF\"]", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        scratch.write("store.json", c.text);
        std::FILE* file = std::fopen((scratch / "store.json").string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        rapidjson::Document document;
        EXPECT_EQ(Launcher::parseJsonFile(file, document, kOwnFileJson), c.accepted);
        std::fclose(file);
        // A server's answer gets none of that room.
        rapidjson::Document outside;
        // parseJson refuses every case accepted here, so each one relies on room that only
        // kOwnFileJson gives.
        if (c.accepted) {
            EXPECT_FALSE(Launcher::parseJson(c.text, outside));
        }
    }
}

}  // namespace
