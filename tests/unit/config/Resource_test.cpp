/*
 * Tests the documents compiled into the program and the two ways of reading them. loadResourceText
 * returns a resource's text, or "" when it does not exist. readResource hands the bytes of a
 * resource, looked up by type and id, to a consumer and returns that consumer's verdict. The three
 * compiled-in documents must each be a whole JSON object with CRLF line ends, no byte-order mark
 * and no NUL byte, each holding its expected top-level section.
 */
#include "config/Resource.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace {

using namespace Launcher;

rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    // The length is given explicitly, so parsing covers exactly the text's bytes; errors are left
    // for the caller to find with HasParseError.
    document.Parse(text.c_str(), text.size());
    return document;
}

TEST(Resource, CompiledInDocumentsAreWholeJsonWithCrLfLineEnds) {
    const struct {
        int id;
        const char* section;
    } cases[] = {
        {kLauncherVersionResource, "update"},
        {kLauncherConfigResource, "config"},
        {kUrlConfigResource, "urls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string text = loadResourceText(c.id);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.front(), '{');  // no byte-order mark
        EXPECT_NE(text.find("\r\n"), std::string::npos);
        // An embedded NUL byte would cut the text short wherever it is handled as a C string, so
        // none may appear.
        EXPECT_EQ(text.find(std::string(1, '\0')), std::string::npos);
        // Walks every line feed. The ASSERT on at > 0 guards the at - 1 index, so a line feed at
        // byte 0 stops the loop instead of reading before the string.
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            ASSERT_GT(at, 0u);
            EXPECT_EQ(text[at - 1], '\r') << "bare line feed at byte " << at;
        }
        const rapidjson::Document document = parsed(text);
        ASSERT_FALSE(document.HasParseError());
        EXPECT_TRUE(document.HasMember(c.section));
    }
}

TEST(Resource, LauncherVersionRecordNamesTheLauncher) {
    const rapidjson::Document document = parsed(loadResourceText(kLauncherVersionResource));
    ASSERT_TRUE(document.IsObject());
    EXPECT_STREQ(document["update"]["name"].GetString(), "launcher");
    EXPECT_STREQ(document["update"]["version"].GetString(), "0.0.0.276");
}

TEST(Resource, ConsumerSeesTheBytesAndDecides) {
    std::size_t seen = 0;
    // The consumer records the size it was given and returns false; readResource must pass that
    // false on as its own result.
    const auto refuse = [&seen](const unsigned char*, std::size_t size) {
        seen = size;
        return false;
    };
    EXPECT_FALSE(readResource(nullptr, kResourceTypeRcdata, kLauncherConfigResource, refuse));
    // The consumer is given exactly as many bytes as loadResourceText returns for the same id.
    EXPECT_EQ(seen, loadResourceText(kLauncherConfigResource).size());

    const auto accept = [](const unsigned char*, std::size_t) { return true; };
    EXPECT_TRUE(readResource(nullptr, kResourceTypeRcdata, kLauncherConfigResource, accept));
    // An empty ResourceConsumer makes readResource return false even though the resource exists.
    EXPECT_FALSE(
        readResource(nullptr, kResourceTypeRcdata, kLauncherConfigResource, ResourceConsumer()));
}

TEST(Resource, MissingResourceGivesNothing) {
    bool called = false;
    const auto consumer = [&called](const unsigned char*, std::size_t) {
        called = true;
        return true;
    };
    // An id with no resource behind it, then a valid id under a type with no such resource. Both
    // return false without calling the consumer.
    EXPECT_FALSE(readResource(nullptr, kResourceTypeRcdata, 165, consumer));
    EXPECT_FALSE(readResource(nullptr, kResourceTypeRcdata + 1, kLauncherConfigResource, consumer));
    EXPECT_FALSE(called);
    EXPECT_EQ(loadResourceText(165), "");
}

}  // namespace
