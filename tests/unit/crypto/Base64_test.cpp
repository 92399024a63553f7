#include "crypto/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Launcher {
namespace {

std::optional<std::string> decodedText(const std::string& text) {
    const auto bytes = decodeBase64(text);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Test, RoundTripsEveryPaddingLength) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encodeBase64(c.bytes), c.text);
        EXPECT_EQ(decodedText(c.text), c.bytes);
    }
}

// The stored device ticket was once decoded by OpenSSL's block decoder, which skips blanks
// around the text and ignores the bits below the last byte; signatures always refused both.
// Every text has now exactly one form, the one the encoder writes.
TEST(Base64Test, RefusesEveryTextTheEncoderWouldNotWrite) {
    const char* const refused[] = {
        "Zm9",           // length not a multiple of four
        "Zm!v",          // outside the alphabet
        "Zh==",          // bits below the last byte
        "Zm9=",          // ditto, one "=" of padding
        " Zm9v",         // blanks, which the old ticket decoder skipped
        "Zm9v\n",        // line break
        "Zg=a",          // "=" before the end
        "Z===",          // three "="
        "====",          // padding only
        "Zm9vYg==Zg==",  // padding in the middle
    };
    for (const char* text : refused) {
        EXPECT_EQ(decodeBase64(text), std::nullopt) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace Launcher
