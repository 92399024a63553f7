/*
 * Tests that parseChecksum recognises a hex digest by its length, with an optional algorithm name
 * before a colon, and that fileDigestHex hashes a file's whole contents with MD5, SHA-1 or
 * SHA-256.
 */
#include "update/Checksum.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/ScratchFolder.h"

namespace Launcher {
namespace {

// Digests of "abc" from the algorithms' published test vectors.
constexpr const char* kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kSha256Abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct ParseCase {
    std::string text;
    std::optional<DigestAlgorithm> algorithm;  // none: not a recognised checksum
    std::string hex;
};

// Read from the cases: surrounding spaces and a trailing newline are ignored, the name matches in
// any case and with or without a dash, upper-case hex comes back lower-case, and 32, 40 or 64 hex
// digits pick MD5, SHA-1 or SHA-256. A name must agree with the length, and at most one name may
// precede the digits.
TEST(ChecksumTest, RecognisesDigestsByLengthAndOptionalName) {
    const std::string sha256 = kSha256Abc;
    const std::string upperSha1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    const ParseCase cases[] = {
        {sha256, DigestAlgorithm::Sha256, sha256},
        {"sha256:" + sha256, DigestAlgorithm::Sha256, sha256},
        {"SHA-256:" + sha256, DigestAlgorithm::Sha256, sha256},
        {upperSha1, DigestAlgorithm::Sha1, kSha1Abc},
        {"Sha1:" + upperSha1, DigestAlgorithm::Sha1, kSha1Abc},
        {"md5:" + std::string(kMd5Abc), DigestAlgorithm::Md5, kMd5Abc},
        {"  " + std::string(kMd5Abc) + "\n", DigestAlgorithm::Md5, kMd5Abc},
        {"", std::nullopt, ""},
        {"sha1:" + sha256, std::nullopt, ""},        // name and length disagree
        {"crc32:352441c2", std::nullopt, ""},        // unknown algorithm
        {sha256.substr(1), std::nullopt, ""},        // no known length
        {"g" + sha256.substr(1), std::nullopt, ""},  // not hexadecimal
        {"sha256:", std::nullopt, ""},
        {"sha256:sha256:" + sha256, std::nullopt, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ExpectedDigest> parsed = parseChecksum(c.text);
        // Presence is asserted first, so the algorithm is dereferenced below only when a result
        // was expected.
        ASSERT_EQ(parsed.has_value(), c.algorithm.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->algorithm, *c.algorithm);
            EXPECT_EQ(parsed->hex, c.hex);
        }
    }
}

TEST(ChecksumTest, DigestsFilesOfAnySize) {
    LauncherTest::ScratchFolder folder("checksum");
    const std::wstring abc = folder.write("abc", "abc").wstring();
    EXPECT_EQ(fileDigestHex(abc, DigestAlgorithm::Md5), kMd5Abc);
    EXPECT_EQ(fileDigestHex(abc, DigestAlgorithm::Sha1), kSha1Abc);
    EXPECT_EQ(fileDigestHex(abc, DigestAlgorithm::Sha256), kSha256Abc);

    // One million 'a' (several read blocks, the last one partial): the published vector.
    const std::wstring million = folder.write("million", std::string(1000000, 'a')).wstring();
    EXPECT_EQ(fileDigestHex(million, DigestAlgorithm::Sha256),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    const std::wstring empty = folder.write("empty", "").wstring();
    EXPECT_EQ(fileDigestHex(empty, DigestAlgorithm::Md5), "d41d8cd98f00b204e9800998ecf8427e");

    // A file that cannot be opened yields an empty string instead of a digest.
    EXPECT_EQ(fileDigestHex((folder / "missing").wstring(), DigestAlgorithm::Sha256), "");
}

}  // namespace
}  // namespace Launcher
