#include <gtest/gtest.h>

#include <random>
#include <string>

#include "URLConfigTestHost.h"
#include "config/DocumentSignature.h"
#include "crypto/Minisign.h"
#include "support/SignedDocuments.h"

namespace Launcher::Signatures {
namespace {

using TestSupport::nowSeconds;

// A document name of its own per run: the newest accepted times stay in the test program's
// storage folder.
std::string freshDocumentPath() {
    std::random_device random;
    return "/signature-test/" + std::to_string(random()) + "/app_game.json";
}

class DocumentSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(trustKeys({Publish::publicKeyLine(current.publicKey()),
                             Publish::publicKeyLine(next.publicKey()), "not a key"}),
                  2u);
    }
    void TearDown() override { trustKeys({}); }

    std::string signed_(const std::string& content, std::uint64_t timestamp,
                        const Publish::SecretKey& key,
                        std::optional<std::uint64_t> expires = std::nullopt,
                        const std::string& file = "") const {
        return Publish::sign(
            key, content, Publish::trustedComment(timestamp, file.empty() ? path : file, expires));
    }

    UrlConfigTesting::StorageLock lock;
    const Publish::SecretKey current = Publish::generateKey();
    const Publish::SecretKey next = Publish::generateKey();
    const std::string path = freshDocumentPath();
    const std::string document = R"({"update":{"name":"app_game","version":"2"}})";
};

TEST_F(DocumentSignatureTest, EachRuleRefusesWithItsReason) {
    const std::uint64_t now = nowSeconds();
    const Publish::SecretKey stranger = Publish::generateKey();
    std::string tampered = document;
    tampered[tampered.size() - 4] = '3';
    const struct {
        const char* name;
        std::string content;
        std::string signature;
        std::string reason;  // "" when accepted
    } cases[] = {
        {"signed by the current key", document, signed_(document, now - 100, current), ""},
        {"signed by the second key (rotation)", document, signed_(document, now - 50, next), ""},
        {"legacy form", document,
         Publish::sign(current, document, Publish::trustedComment(now - 50, path), true), ""},
        {"tampered byte", tampered, signed_(document, now, current),
         "signature does not match the document"},
        {"untrusted key", document, signed_(document, now, stranger),
         "untrusted key " + Minisign::keyIdText(stranger.id)},
        {"another document's signature", document,
         signed_(document, now, current, std::nullopt, "/m/app_loader.json"),
         "signed for another document /m/app_loader.json"},
        {"expired", document, signed_(document, now, current, now - 1),
         "expired at " + std::to_string(now - 1)},
        {"replayed older signature", document, signed_(document, now - 51, current),
         "older than the accepted signature (" + std::to_string(now - 51) + " < " +
             std::to_string(now - 50) + ")"},
        {"missing", document, "", "malformed signature: no untrusted comment line"},
        {"still valid", document, signed_(document, now, current, now + 3600), ""},
        {"same signature again", document, signed_(document, now, current), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(path, c.content, c.signature), c.reason);
    }
}

TEST_F(DocumentSignatureTest, NoTrustedKeysChecksNothing) {
    trustKeys({});
    EXPECT_FALSE(enabled());
    EXPECT_TRUE(acceptSaved(path, "saved file", document, ""));
    EXPECT_TRUE(acceptFetched("/m/a.json?_=1", "http://cdn/m/a.json?_=1", document, 5));
}

TEST(DocumentSignaturePathTest, SignatureSitsBesideTheDocumentWithTheQueryKept) {
    EXPECT_EQ(documentPath("/m/app_game.json?_=17"), "/m/app_game.json");
    EXPECT_EQ(signaturePath("/m/app_game.json?_=17"), "/m/app_game.json.minisig?_=17");
    EXPECT_EQ(signaturePath("/v1.4/routes/vesk"), "/v1.4/routes/vesk.minisig");
}

}  // namespace
}  // namespace Launcher::Signatures
