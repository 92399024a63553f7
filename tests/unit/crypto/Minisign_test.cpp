/*
 * Tests the minisign reader: parsing signature files, trusted comments, public keys and secret key
 * files, then checking a parsed signature against a document, plus the BLAKE2b helper used for
 * prehashing. The fixture signs one fixed document with a freshly generated key. The tests edit
 * single lines of that signed text with withLine and lineOf, and expect each damaged file to be
 * refused with one exact error string. The line indices used here show the layout: 0 is the
 * untrusted comment, 1 the signature, 2 the trusted comment and 3 the global signature.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Blake2b.h"
#include "MinisignSigner.h"
#include "crypto/Base64.h"
#include "crypto/Minisign.h"

namespace Launcher::Minisign {
namespace {

// A signature file with one line replaced (0-based), or cut to `lines` lines.
std::string withLine(const std::string& file, std::size_t index, const std::string& line) {
    // Splits on '\n' and expects the text to end with a newline. `index` must be below the number
    // of lines, because the vector is indexed unchecked.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t end = file.find('\n', at);
        lines.push_back(file.substr(at, end - at));
        at = end + 1;
    }
    // Each line, including the replaced one, gets '\n' appended, so the result always ends with a
    // newline.
    lines[index] = line;
    std::string text;
    for (const auto& l : lines) {
        text += l + "\n";
    }
    return text;
}

// Skips `index` newlines and returns that line without its '\n'. For example, "a\nb\n" with index
// 1 gives at = 2, the next '\n' is at 3, and the result is "b".
std::string lineOf(const std::string& file, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) {
        at = file.find('\n', at) + 1;
    }
    return file.substr(at, file.find('\n', at) - at);
}

class MinisignTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for every test, so each test signs with a different key.
    const Publish::SecretKey key = Publish::generateKey();
    const std::string document = R"({"update":{"name":"app_game","version":"2"}})";
    // The trusted comment is built from a timestamp and a file path. The global signature covers
    // it, so changing either one must break verification.
    const std::string signature =
        Publish::sign(key, document, Publish::trustedComment(1700000000, "/m/app_game.json"));
};

TEST_F(MinisignTest, MalformedSignatureFilesAreRefusedWithAReason) {
    const std::string signatureLine = lineOf(signature, 1);
    const std::string globalLine = lineOf(signature, 3);
    // Changing the second base64 character alters the decoded algorithm bytes while keeping the
    // same length and alphabet. Only the algorithm check can then reject the line.
    std::string otherAlgorithm = signatureLine;
    otherAlgorithm[1] = 'V';  // the algorithm's second letter becomes a 'T'
    // `error` is the exact message parseSignature must leave for each case. Cases further down the
    // file reach later checks, so their order also reflects the order in which the parser checks
    // things.
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "no untrusted comment line"},
        {"only the first two lines", signature.substr(0, signature.find("\ntrusted comment: ") + 1),
         "no trusted comment line"},
        {"no untrusted comment", withLine(signature, 0, "comment: x"), "no untrusted comment line"},
        {"trusted comment prefix missing", withLine(signature, 2, "timestamp:1 file:/m"),
         "no trusted comment line"},
        {"signature line cut", withLine(signature, 1, signatureLine.substr(4)),
         "signature line of wrong length"},
        {"signature line not base64", withLine(signature, 1, std::string(100, '*')),
         "signature line is not base64"},
        {"signature line with wrong padding bits",
         withLine(signature, 1, signatureLine.substr(0, 98) + "B="),
         "signature line is not base64"},
        {"unknown algorithm", withLine(signature, 1, otherAlgorithm),
         "unknown signature algorithm"},
        {"global signature cut", withLine(signature, 3, globalLine.substr(0, 40)),
         "global signature line of wrong length"},
        {"global signature not base64", withLine(signature, 3, std::string(88, '!')),
         "global signature line is not base64"},
        {"text after the signature", signature + "junk\n", "text after the global signature"},
        {"oversized", signature + std::string(kMaxSignatureFile, '\n'), "signature file too large"},
        {"public key instead", Publish::publicKeyFile(key.publicKey()), "no trusted comment line"},
    };
    // SCOPED_TRACE names the failing case in gtest's output, because all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // The optional is empty on refusal, and the reason comes back through the `error`
        // out-parameter.
        EXPECT_FALSE(parseSignature(c.text, error).has_value());
        EXPECT_EQ(error, c.error);
    }
    // Windows line ends and trailing blank lines are what editors leave: still a signature.
    std::string crlf;
    // Every LF becomes CRLF. Then a CRLF and an LF are appended as trailing blank lines.
    for (const char c : signature) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::string error;
    ASSERT_TRUE(parseSignature(crlf + "\r\n\n", error)) << error;
}

// A minisign file carries two signatures: one over the document and a global one over the
// signature plus the trusted comment. Each is broken here on its own.
TEST_F(MinisignTest, BothSignaturesMustMatch) {
    std::string error;
    const auto parsed = parseSignature(signature, error);
    ASSERT_TRUE(parsed) << error;
    // The key id stored in the signature line must equal the signing key's id.
    EXPECT_EQ(parsed->keyId, key.id);
    EXPECT_TRUE(verify(key.publicKey(), *parsed, document, error)) << error;

    std::string tampered = document;
    // Flipping the lowest bit of one byte makes the document differ by a single bit.
    tampered[10] ^= 0x01;
    EXPECT_FALSE(verify(key.publicKey(), *parsed, tampered, error));
    EXPECT_EQ(error, "signature does not match the document");

    Signature swappedComment = *parsed;
    // Only the trusted comment changes, so the document signature still holds. The refusal
    // therefore has to come from the global signature.
    swappedComment.trustedComment = "timestamp:1700000000\tfile:/m/app_loader.json";
    EXPECT_FALSE(verify(key.publicKey(), swappedComment, document, error));
    EXPECT_EQ(error, "trusted comment signature does not match");

    const Publish::SecretKey other = Publish::generateKey();
    // The error text is not checked for a foreign key, only that verification fails.
    EXPECT_FALSE(verify(other.publicKey(), *parsed, document, error));
}

// A legacy "Ed" signature is refused before any check: were it accepted, the prehashed
// signature of any document, relabelled "Ed", would be a valid signature of that document's
// 64-byte digest.
TEST_F(MinisignTest, LegacySignaturesAreRefused) {
    // Decodes the signature line so its second algorithm byte can be overwritten. The line is then
    // re-encoded, so only the label differs.
    auto signatureBytes = decodeBase64(lineOf(signature, 1));
    ASSERT_TRUE(signatureBytes);
    (*signatureBytes)[1] = 'd';
    const std::string relabelled =
        withLine(signature, 1, encodeBase64(signatureBytes->data(), signatureBytes->size()));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"signed in the legacy form",
         Publish::sign(key, document, Publish::trustedComment(1, "/m/app_game.json"), true)},
        {"prehashed signature relabelled", relabelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(parseSignature(c.text, error));
        EXPECT_EQ(error,
                  "legacy signature algorithm Ed refused (only the prehashed ED is accepted)");
    }
}

// Fields may be separated by tabs or spaces. timestamp and file are required, expires is optional,
// and an unknown word such as "hashed" is skipped. Duplicate fields, an empty file value,
// non-digit numbers and values beyond the uint64 maximum of 18446744073709551615 are refused.
TEST(MinisignTrustedCommentTest, FieldsAreReadAndChecked) {
    const struct {
        const char* text;
        bool valid;
        std::uint64_t timestamp;
        const char* file;
        std::optional<std::uint64_t> expires;
    } cases[] = {
        {"timestamp:17\tfile:/a.json", true, 17, "/a.json", std::nullopt},
        {"timestamp:17 file:/a.json expires:20", true, 17, "/a.json", 20},
        {"timestamp:17\tfile:/a.json\thashed", true, 17, "/a.json", std::nullopt},
        {"file:/a.json", false, 0, "", std::nullopt},
        {"timestamp:17", false, 0, "", std::nullopt},
        {"timestamp:17 file:", false, 0, "", std::nullopt},
        {"timestamp:x17 file:/a", false, 0, "", std::nullopt},
        {"timestamp:99999999999999999999 file:/a", false, 0, "", std::nullopt},
        {"timestamp:1 timestamp:2 file:/a", false, 0, "", std::nullopt},
        {"timestamp:1 file:/a file:/b", false, 0, "", std::nullopt},
        {"timestamp:1 file:/a expires:soon", false, 0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto comment = parseTrustedComment(c.text, error);
        // ASSERT stops a case whose validity is wrong before its fields are read from an empty
        // optional.
        ASSERT_EQ(comment.has_value(), c.valid) << error;
        if (comment) {
            EXPECT_EQ(comment->timestamp, c.timestamp);
            EXPECT_EQ(comment->file, c.file);
            EXPECT_EQ(comment->expires, c.expires);
        }
    }
}

TEST(MinisignKeyTest, PublicKeyLinesAndSecretKeyFilesRoundTrip) {
    const Publish::SecretKey key = Publish::generateKey();
    // Leading spaces, a trailing space and a trailing '\r' around the key line are tolerated.
    const auto parsed = parsePublicKey("  " + Publish::publicKeyLine(key.publicKey()) + " \r");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, key.id);
    EXPECT_EQ(parsed->key, key.publicKey().key);
    // Dropping the first character breaks the base64 key line, so parsing fails.
    EXPECT_FALSE(parsePublicKey(Publish::publicKeyLine(key.publicKey()).substr(1)));
    EXPECT_FALSE(parsePublicKey("untrusted comment: minisign public key"));

    std::string error;
    // The empty string is the password, both for writing and for reading the file back.
    const auto read = Publish::readSecretKey(Publish::secretKeyFile(key, ""), "", error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->secret, key.secret);
    std::string damaged = Publish::secretKeyFile(key, "");
    // The character 30 bytes from the end is set to 'A', or to 'B' if it already was 'A', so the
    // file always changes.
    damaged[damaged.size() - 30] = damaged[damaged.size() - 30] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(Publish::readSecretKey(damaged, "", error));
}

TEST(Blake2bTest, AgreesWithTheLibraryAndTheReferenceVector) {
    // RFC 7693, appendix A: BLAKE2b-512("abc") begins BA 80 A5 3F.
    const auto abc = Publish::blake2b(reinterpret_cast<const unsigned char*>("abc"), 3, 64);
    EXPECT_EQ(abc[0], 0xBA);
    EXPECT_EQ(abc[1], 0x80);
    EXPECT_EQ(abc[63], 0x23);
    // The sizes sit around the 128-byte BLAKE2b block: empty, one byte, one short of a block,
    // exactly one block, one over, two blocks, and several blocks.
    for (const std::size_t size : {0, 1, 127, 128, 129, 256, 1000}) {
        SCOPED_TRACE(size);
        const std::string data(size, 'x');
        EXPECT_EQ(Publish::blake2b(reinterpret_cast<const unsigned char*>(data.data()), size, 64),
                  blake2b512(data));
    }
}

}  // namespace
}  // namespace Launcher::Minisign
