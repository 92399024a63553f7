/*
 * Tests the signature checks on downloaded documents. check() is run over a table of signatures,
 * each expected to be accepted (empty text) or refused with a given reason. downloadSigned()
 * fetches a document and its signature from a list of base URLs, and the tests also cover when a
 * signing time is recorded. SetUp trusts exactly two freshly generated keys and TearDown empties
 * the trusted set, so every test starts with only those two keys. Each fixture uses a path of its
 * own, so accepted times stored by earlier runs do not reach it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "URLConfigTestHost.h"
#include "config/DocumentSignature.h"
#include "crypto/Minisign.h"
#include "support/CapturedLog.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "util/Platform.h"

namespace Launcher::Signatures {
namespace {

using TestSupport::Answer;
using TestSupport::Fault;
using TestSupport::nowSeconds;
using TestSupport::TestHttpServer;

// A document name of its own per run: the newest accepted times stay in the test program's
// storage folder.
std::string freshDocumentPath() {
    // The random number makes the folder part of the path differ from run to run; a repeated path
    // would meet the time stored by an earlier run and refuse signatures dated before it.
    std::random_device random;
    return "/signature-test/" + std::to_string(random()) + "/app_game.json";
}

class DocumentSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // trustKeys returns how many of the given lines it took as keys; the "not a key" line is
        // skipped, so the count must be exactly 2, and ASSERT stops the test if it is not.
        ASSERT_EQ(trustKeys({Publish::publicKeyLine(current.publicKey()),
                             Publish::publicKeyLine(next.publicKey()), "not a key"}),
                  2u);
    }
    // Leaves no keys trusted, so no key leaks into the next test.
    void TearDown() override { trustKeys({}); }

    // Builds a signature whose trusted comment carries the signing time, the document it vouches
    // for (the fixture's path unless file is given) and an optional expiry time; a different file
    // name yields a signature that is valid but meant for another document.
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

// The cases run in order against one path and share its stored time: each accepted case can raise
// the time that later cases are judged against. After the rotation case signed at now - 50, the
// replayed case at now - 51 is refused with "(now-51 < now-50)". The case signed at now is then
// accepted twice, which shows that an equal time passes.
TEST_F(DocumentSignatureTest, EachRuleRefusesWithItsReason) {
    constexpr std::uint64_t kDay = 24 * 60 * 60;
    const std::uint64_t now = nowSeconds();
    const Publish::SecretKey stranger = Publish::generateKey();
    std::string tampered = document;
    // The document ends in "2"}}, so the byte at size - 4 is the version digit; the tampered copy
    // reads version "3" while the signature still covers the original.
    tampered[tampered.size() - 4] = '3';
    // A local table type; reason holds the exact refusal text that check() must return.
    const struct {
        const char* name;
        std::string content;
        std::string signature;
        std::string reason;  // "" when accepted
    } cases[] = {
        {"signed by the current key", document, signed_(document, now - 100, current), ""},
        {"signed by the second key (rotation)", document, signed_(document, now - 50, next), ""},
        {"legacy form", document,
         Publish::sign(current, document, Publish::trustedComment(now - 50, path), true),
         "malformed signature: legacy signature algorithm Ed refused (only the prehashed ED is "
         "accepted)"},
        {"tampered byte", tampered, signed_(document, now, current),
         "signature does not match the document"},
        {"untrusted key", document, signed_(document, now, stranger),
         "untrusted key " + Minisign::keyIdText(stranger.id)},
        {"another document's signature", document,
         signed_(document, now, current, std::nullopt, "/m/app_loader.json"),
         "signed for another document /m/app_loader.json"},
        {"expired past the grace", document, signed_(document, now, current, now - 8 * kDay),
         "expired at " + std::to_string(now - 8 * kDay)},
        {"replayed older signature", document, signed_(document, now - 51, current),
         "older than the accepted signature (" + std::to_string(now - 51) + " < " +
             std::to_string(now - 50) + ")"},
        {"missing", document, "", "malformed signature: no untrusted comment line"},
        {"still valid", document, signed_(document, now, current, now + 3600), ""},
        {"same signature again", document, signed_(document, now, current), ""},
        // A document requested without variant parameters needs no variant words, but one it
        // carries must be this launcher's.
        {"naming this launcher's operating system", document,
         Publish::sign(current, document,
                       Publish::trustedComment(now, path) + "\tos:" + Platform::kOsTemplateName),
         ""},
        {"naming another operating system", document,
         Publish::sign(current, document, Publish::trustedComment(now, path) + "\tos:amiga"),
         std::string("signed for another variant os:amiga (this launcher: os:") +
             Platform::kOsTemplateName + ")"},
    };
    // SCOPED_TRACE tags each failure with the case name, because the loop body is the same for
    // every row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(path, c.content, c.signature), c.reason);
    }
}

// With no trusted keys, enabled() is false and both acceptance calls pass even with an empty
// signature. downloadSigned then fetches only the document and hands the handler an empty
// signature text.
TEST_F(DocumentSignatureTest, NoTrustedKeysChecksNothing) {
    trustKeys({});
    EXPECT_FALSE(enabled());
    EXPECT_TRUE(acceptSaved(path, "saved file", document, ""));
    EXPECT_TRUE(acceptFetched("/m/a.json?_=1", "http://cdn/m/a.json?_=1", document, ""));

    // Nothing to check, so nothing is asked for but the document.
    TestHttpServer server;
    server.answer(path, Answer::ok(document));
    BaseUrlList urls;
    urls.add(server.baseUrl(), false);
    // Starts as a non-empty sentinel, so the later check proves that the handler ran and received
    // "".
    std::string signature = "unset";
    EXPECT_EQ(downloadSigned(path, urls, 5,
                             [&](const std::string&, const std::string&, const std::string& text) {
                                 signature = text;
                                 return SUCCESS;
                             }),
              SUCCESS);
    EXPECT_EQ(signature, "");
    // A single recorded request shows that no signature file was asked for.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The signature is on its way while the document still is: the document's server answers
// only once the signature has been asked for too.
TEST_F(DocumentSignatureTest, SignatureIsRequestedTogetherWithTheDocument) {
    LauncherTest::CapturedLog log;
    TestHttpServer server;
    const std::string signature = signed_(document, nowSeconds(), current);
    server.answer(path + kSignatureSuffix, Answer::ok(signature));
    // The document's answer blocks until the server has seen two requests, or for at most 10 s. If
    // the signature were asked for only after the document arrived, the wait would time out, the
    // body would be empty, and the download would fail.
    server.handle(path, [&](const TestSupport::RecordedRequest&) {
        return Answer::ok(server.waitForRequests(2, std::chrono::seconds(10)) ? document : "");
    });
    BaseUrlList urls;
    urls.add(server.baseUrl(), false);
    std::vector<std::string> handled;

    // The "?_=7" query goes with the request. The handler receives the body, the full URL it came
    // from and the signature text.
    const RESULT_CODE result = downloadSigned(
        path + "?_=7", urls, 20,
        [&](const std::string& body, const std::string& url, const std::string& text) {
            handled = {body, url, text};
            return SUCCESS;
        });

    EXPECT_EQ(result, SUCCESS);
    // The URL given to the handler is the document's own address, query included, not the
    // signature's.
    EXPECT_EQ(handled, (std::vector<std::string>{document, server.url(path + "?_=7"), signature}));
    // The query stays with the signature's address, as every mirror expects it.
    const auto asked = server.requestsFor(path + kSignatureSuffix);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, path + kSignatureSuffix + "?_=7");
    // Exactly one logged attempt at the signature address, with the query, shows that it was
    // fetched once and from the right place.
    EXPECT_EQ(log.count("try to download url : " + server.url(path + kSignatureSuffix + "?_=7")),
              1u);
    EXPECT_EQ(log.count("signature verified : " + path + " from " + server.baseUrl()), 1u);
}

// A document that fails does not wait for its signature: the signature's transfer is stopped
// (here it would otherwise stall until the time limit) and the next base URL is asked.
TEST_F(DocumentSignatureTest, FailedDocumentStopsItsSignatureTransfer) {
    // Each case makes the bad server's document fail in its own way while its signature never
    // arrives.
    struct Case {
        const char* name;
        Answer document;
    };
    // A 100000-byte body cut off by a connection reset part way, so the document fails after some
    // data has come in.
    Answer reset = Answer::ok(std::string(100000, 'r'));
    reset.fault = Fault::ResetMidBody;
    const Case cases[] = {
        {"404", Answer::withStatus(404, "gone")},
        {"empty", Answer::ok("")},
        {"reset mid-body", reset},
    };
    TestHttpServer good;
    good.answer(path, Answer::ok(document));
    good.answer(path + kSignatureSuffix, Answer::ok(signed_(document, nowSeconds(), current)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherTest::CapturedLog log;
        TestHttpServer bad;
        bad.answer(path, c.document);
        Answer stalled = Answer::ok("never");
        // The signature answer holds back its body. Only a stopped transfer lets the test finish
        // well within the 60 s limit given to downloadSigned.
        stalled.fault = Fault::StallBeforeBody;
        bad.answer(path + kSignatureSuffix, stalled);
        BaseUrlList urls;
        urls.add(bad.baseUrl(), false);
        // The bad server is listed first, so downloadSigned must give up on it and move on to the
        // good one.
        urls.add(good.baseUrl(), false);
        int handled = 0;

        const auto started = std::chrono::steady_clock::now();
        const RESULT_CODE result = downloadSigned(
            path, urls, 60, [&](const std::string&, const std::string&, const std::string&) {
                ++handled;
                return SUCCESS;
            });

        EXPECT_EQ(result, SUCCESS);
        // The handler runs once, for the good server's document; the failed document never reaches
        // it.
        EXPECT_EQ(handled, 1);
        // Twenty seconds is far less than the 60 s limit, so passing shows the stalled signature
        // was abandoned rather than waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        // A failed download, not a refused signature.
        EXPECT_FALSE(log.contains("signature refused"));
    }
}

// A signing time is remembered once the document it vouches for is kept, not as soon as its
// signature passes: remembered before, a document that is then refused or not saved would
// leave a record newer than what the launcher kept.
TEST_F(DocumentSignatureTest, TimeIsRememberedOnlyOnceTheDocumentIsKept) {
    const std::uint64_t now = nowSeconds();
    // Each row pairs a remember mode and handler result with whether the signing time should end
    // up stored. In afterHandler mode, downloadSigned stores it only if the handler returns
    // SUCCESS. In byHandler mode, the handler itself must call remember().
    const struct {
        const char* name;
        RESULT_CODE handled;
        RememberTime when;
        bool handlerRemembers;
        bool remembered;
    } cases[] = {
        {"kept", SUCCESS, RememberTime::afterHandler, false, true},
        {"refused by the handler", INVALID_FORMAT, RememberTime::afterHandler, false, false},
        {"handler that could not save it", SUCCESS, RememberTime::byHandler, false, false},
        {"handler that saved it", SUCCESS, RememberTime::byHandler, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh path per row keeps one row's stored time from deciding the next row's outcome.
        const std::string name = freshDocumentPath();
        TestHttpServer server;
        server.answer(name, Answer::ok(document));
        server.answer(name + kSignatureSuffix,
                      Answer::ok(signed_(document, now - 10, current, std::nullopt, name)));
        BaseUrlList urls;
        urls.add(server.baseUrl(), false);

        downloadSigned(
            name, urls, 5,
            [&](const std::string&, const std::string&, const std::string& signature) {
                if (c.handlerRemembers) {
                    remember(name, signature);
                }
                return c.handled;
            },
            c.when);

        // An older signature is refused only where the newer time was recorded.
        const std::string older =
            check(name, document, signed_(document, now - 20, current, std::nullopt, name));
        // An empty result means the probe was accepted, so no time was stored.
        EXPECT_EQ(older.empty(), !c.remembered) << older;
    }
}

// documentPath drops the query. signaturePath puts the signature suffix on the path and puts the
// query back after it, so "/m/app_game.json?_=17" becomes "/m/app_game.json.minisig?_=17". A path
// without a query just gets the suffix appended.
TEST(DocumentSignaturePathTest, SignatureSitsBesideTheDocumentWithTheQueryKept) {
    EXPECT_EQ(documentPath("/m/app_game.json?_=17"), "/m/app_game.json");
    EXPECT_EQ(signaturePath("/m/app_game.json?_=17"), "/m/app_game.json.minisig?_=17");
    EXPECT_EQ(signaturePath("/v1.4/routes/vesk"), "/v1.4/routes/vesk.minisig");
}

}  // namespace
}  // namespace Launcher::Signatures
