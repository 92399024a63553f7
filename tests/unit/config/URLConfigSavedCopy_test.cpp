#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "URLConfigTestHost.h"
#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/URLConfigRefresh.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "support/CapturedLog.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher::URLConfig {
namespace {

using TestSupport::Answer;
using TestSupport::TestHttpServer;
using UrlConfigTesting::FakeHost;

// The portal route a refresh requests. Signatures made with signatureFor name it, and its
// signature is served at the same path with ".minisig" appended.
constexpr char kRoute[] = "/v1.4/plx/launcher";

std::filesystem::path savedCopy() {
    // The file loadUrlConfig reads at start-up and a successful refresh replaces; the tests expect
    // it to hold the document in scrambled form.
    return nativePath(inConfigDirectory(L"url_config.json"));
}

std::filesystem::path savedSignature() {
    // The signature for the saved copy, checked on every load; a successful refresh leaves one
    // here beside the copy.
    return nativePath(inConfigDirectory(L"url_config.json.minisig"));
}

// Where a save puts the new signature while the copy beside the usual one is still the old.
std::filesystem::path incomingSignature() {
    return nativePath(inConfigDirectory(L"url_config.json.minisig.incoming"));
}

// The saved copy with `signature` beside it (none when empty).
void writeSavedCopy(const std::string& bytes, const std::string& signature) {
    // The configuration folder is created first, because the fixture only removes files and a
    // fresh storage folder may not have it.
    std::filesystem::create_directories(savedCopy().parent_path());
    std::ofstream(savedCopy(), std::ios::binary | std::ios::trunc) << bytes;
    std::error_code ignored;
    // The old signature is removed even when no new one is written, so an empty `signature` really
    // leaves the copy unsigned rather than vouched for by an earlier case's file.
    std::filesystem::remove(savedSignature(), ignored);
    if (!signature.empty()) {
        std::ofstream(savedSignature(), std::ios::binary | std::ios::trunc) << signature;
    }
}

// The saved copy as the portal signed it, for this launcher's variant.
void writeSavedCopy(const std::string& bytes) {
    // The signature is made over UnscrambleText of the bytes and names this launcher's variant
    // words, so a load can refuse these copies only for their content.
    writeSavedCopy(bytes,
                   TestSupport::savedUrlConfigSignature(UnscrambleText(bytes.data(), bytes.size()),
                                                        TestSupport::launcherVariantWords()));
}

// This launcher's variant word `name` ("clientid:VQX").
std::string ownWord(const std::string& name) {
    const std::string words = TestSupport::launcherVariantWords();
    // The words are "name:value" entries separated by tabs. For "a:1\tb:2", ownWord("b") finds
    // start 4 and no tab after it, so npos minus 4 makes substr take the rest, "b:2".
    const std::size_t start = words.find(name + ":");
    return words.substr(start, words.find('\t', start) - start);
}

// This launcher's variant words with `name` set to `value`.
std::string otherVariant(const std::string& name, const std::string& value) {
    std::string words = TestSupport::launcherVariantWords();
    const std::string own = ownWord(name);
    // Only the first occurrence is replaced and every other word is kept; otherVariant("clientid",
    // "QA") yields this launcher's words with clientid:QA in place of its own client id.
    return words.replace(words.find(own), own.size(), name + ":" + value);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // nullopt means the file could not be opened, which lets the tests tell a missing file from an
    // empty one.
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> readSavedCopy() {
    std::ifstream in(savedCopy(), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string document(const std::string& scheme, const std::string& timeStamp,
                     const std::string& portal) {
    // time_stamp is inserted as given, so callers pass R"("200")" for a text stamp or 200 for a
    // number, and an empty stamp leaves the member out; the portal list holds the single URL
    // `portal`.
    std::string text =
        R"({"scheme_version":")" + scheme + R"(","urls":{"tavro":[")" + portal + R"("]})";
    if (!timeStamp.empty()) {
        text += R"(,"time_stamp":)" + timeStamp;
    }
    return text + "}";
}

// A well-formed document that would be usable but for a member nested `depth` arrays deep.
std::string nestedDocument(const std::string& timeStamp, const std::string& portal,
                           std::size_t depth) {
    std::string text = document("v1.4", timeStamp, portal);
    // Dropping the closing brace lets another member follow; with depth 3 the text ends in
    // ,"x":[[[]]] and a new closing brace.
    text.pop_back();
    return text + R"(,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A usable document but for one byte that is no UTF-8 (a Latin-1 e acute) in a string.
std::string latin1Document(const std::string& timeStamp, const std::string& portal) {
    std::string text = document("v1.4", timeStamp, portal);
    text.pop_back();
    // The escape yields the single byte 0xE9, which UTF-8 allows only as the lead of a three-byte
    // sequence, so the quote that follows it makes the string invalid.
    return text + ",\"name\":\"caf\xE9\"}";
}

class URLConfigSavedCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the process-wide lists so one test's portal, CDN and image entries do not carry
        // into the next.
        UrlConfigTesting::resetUrlConfig();
        std::filesystem::remove(savedCopy(), ignored);
        std::filesystem::remove(savedSignature(), ignored);
        std::filesystem::remove(incomingSignature(), ignored);
        // Signing times accepted by earlier tests of this program would make the day-old
        // signatures of the saved copies look replayed.
        std::filesystem::remove(nativePath(joinPath(storageDirectory(), L"signature_times")),
                                ignored);
        host.compiledDocument = document("1.4", R"("100")", "http://compiled");
        // The deployment's keys, as start-up installs them: documents must be signed.
        Signatures::useDeploymentKeys();
    }
    void TearDown() override {
        std::filesystem::remove(savedCopy(), ignored);
        std::filesystem::remove(savedSignature(), ignored);
        std::filesystem::remove(incomingSignature(), ignored);
        UrlConfigTesting::resetUrlConfig();
    }

    // The tavro URL list as currently configured.
    std::vector<std::string> portal() const { return tavroUrls().all; }

    // The lock is constructed before SetUp and destroyed after TearDown, so it covers all the file
    // work of the test.
    UrlConfigTesting::StorageLock lock;
    std::error_code ignored;
    FakeHost host;
};

// A saved copy replaces the compiled one only when its scheme is exactly "v1.4" and its time stamp
// is a whole, non-zero number no smaller than 100. A text stamp may start with blanks and end with
// other text, so "  250 (build 7)" reads as 250; "200.5", "0", "abc" and a missing stamp are
// refused. Damaged, oversized, too deeply nested or non-UTF-8 bytes are refused too. In every case
// loading still succeeds on the compiled copy.
TEST_F(URLConfigSavedCopyTest, SavedCopyIsPreferredOnlyWhenValidAndNotOlder) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        bool savedUsed;
    };
    const std::string current = document("v1.4", R"("200")", "http://saved");
    const std::string scrambled = ScrambleText(current);
    const Case cases[] = {
        {"no saved copy", std::nullopt, false},
        {"empty file", "", false},
        {"same age", ScrambleText(document("v1.4", R"("100")", "http://saved")), true},
        {"newer", scrambled, true},
        {"integer time stamp", ScrambleText(document("v1.4", "200", "http://saved")), true},
        {"blanks and text after the digits",
         ScrambleText(document("v1.4", "\"  250 (build 7)\"", "http://saved")), true},
        {"plain text", current, true},
        {"older", ScrambleText(document("v1.4", R"("99")", "http://saved")), false},
        {"scheme without v", ScrambleText(document("1.4", R"("200")", "http://saved")), false},
        {"scheme in capitals", ScrambleText(document("V1.4", R"("200")", "http://saved")), false},
        {"time stamp not a number", ScrambleText(document("v1.4", R"("abc")", "http://saved")),
         false},
        {"time stamp zero", ScrambleText(document("v1.4", "0", "http://saved")), false},
        {"time stamp fractional", ScrambleText(document("v1.4", "200.5", "http://saved")), false},
        {"no time stamp", ScrambleText(document("v1.4", "", "http://saved")), false},
        {"cut short", scrambled.substr(0, scrambled.size() / 2), false},
        {"not json", ScrambleText("url_config"), false},
        {"binary garbage", std::string("\x00\xff\x13\x37\x01\xa7", 6), false},
        {"array root", ScrambleText(R"([{"scheme_version":"v1.4","time_stamp":"300"}])"), false},
        {"nested too deep", ScrambleText(nestedDocument(R"("200")", "http://saved", 100)), false},
        {"600 KB of brackets", ScrambleText(std::string(600 * 1024, '[')), false},
        {"not UTF-8", ScrambleText(latin1Document(R"("200")", "http://saved")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per case, so each case clears the configuration and
        // the saved copy itself.
        UrlConfigTesting::resetUrlConfig();
        std::filesystem::remove(savedCopy(), ignored);
        if (c.bytes) {
            // writeSavedCopy signs each copy correctly, so any refusal here comes from the copy's
            // content, not from its signature.
            writeSavedCopy(*c.bytes);
        }
        EXPECT_TRUE(loadUrlConfig());
        EXPECT_EQ(portal(),
                  std::vector<std::string>{c.savedUsed ? "http://saved" : "http://compiled"});
    }
}

// Every copy below is stamped "200", newer than the compiled "100", so only the signature check
// can explain why the compiled portal wins.
TEST_F(URLConfigSavedCopyTest, SavedCopyWithoutAValidSignatureIsIgnored) {
    const std::string saved = document("v1.4", R"("200")", "http://saved");
    const struct {
        const char* name;
        std::string signature;
    } cases[] = {
        {"no signature", ""},
        {"signature of another document text",
         TestSupport::savedUrlConfigSignature(document("v1.4", R"("200")", "http://evil"),
                                              TestSupport::launcherVariantWords())},
        {"signed for another client",
         TestSupport::savedUrlConfigSignature(saved, otherVariant("clientid", "QA"))},
        {"signed without naming its variant", TestSupport::signatureFor(saved, kRoute)},
        {"signed as another document", TestSupport::signatureFor(saved, "/v1.4/routes/vesk")},
        {"signed by an untrusted key",
         TestSupport::signatureFor(saved, "/v1.4/plx/launcher", Publish::generateKey())},
        {"not a signature", "untrusted comment: x\nnonsense\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UrlConfigTesting::resetUrlConfig();
        writeSavedCopy(ScrambleText(saved), c.signature);
        EXPECT_TRUE(loadUrlConfig());
        EXPECT_EQ(portal(), std::vector<std::string>{"http://compiled"});
    }
}

TEST_F(URLConfigSavedCopyTest, LoadingChecksAgainstTheKeysTheRunTrusts) {
    // A run that trusts no key checks nothing; the loader must not put keys of its own in
    // place of those start-up installed.
    Signatures::trustKeys({});
    // With no keys trusted, an unsigned copy is accepted, and enabled() staying false shows that
    // loading left the empty key set in place.
    writeSavedCopy(ScrambleText(document("v1.4", R"("200")", "http://saved")), "");
    EXPECT_TRUE(loadUrlConfig());
    EXPECT_EQ(portal(), std::vector<std::string>{"http://saved"});
    EXPECT_FALSE(Signatures::enabled());
    // Puts the deployment keys back before the test ends.
    Signatures::useDeploymentKeys();
}

TEST_F(URLConfigSavedCopyTest, DamagedCompiledDocumentLeavesOnlyTheSavedCopy) {
    // A compiled document cut off after its first key cannot be parsed, so loading fails and
    // leaves no portal at all.
    host.compiledDocument = "{\"urls\":";
    EXPECT_FALSE(loadUrlConfig());
    EXPECT_TRUE(portal().empty());

    // Against an unreadable compiled copy any dated saved copy counts as newer.
    writeSavedCopy(ScrambleText(document("v1.4", R"("1")", "http://saved")));
    EXPECT_TRUE(loadUrlConfig());
    EXPECT_EQ(portal(), std::vector<std::string>{"http://saved"});
}

class URLConfigRefreshTest : public URLConfigSavedCopyTest {
protected:
    void SetUp() override {
        URLConfigSavedCopyTest::SetUp();
        // The first portal base refuses connections, the second is the loopback server.
        tavroUrls().add("http://127.0.0.1:1", false);
        tavroUrls().add(server.baseUrl(), false);
    }

    // The portal route answers `body`, signed unless `signature` says otherwise.
    void answerPortal(const Answer& answer, std::optional<std::string> signature = std::nullopt) {
        // The answer is served on kRoute and its signature on kRoute plus ".minisig". By default
        // the signature covers the body and names this launcher's variant words; a given
        // `signature` is served as it is.
        server.answer(kRoute, answer);
        server.answer(
            std::string(kRoute) + ".minisig",
            Answer::ok(signature ? *signature
                                 : TestSupport::urlConfigSignature(
                                       answer.body, TestSupport::launcherVariantWords())));
    }

    std::string portalDocument() const {
        return R"({"scheme_version":"v1.4","urls":{"tavro":[")" + server.baseUrl() +
               R"(","http://backup"],"cdn":"http://cdn/gc/static"},)"
               R"("rum":{"is_enable":true,"url":"http://rum/prod/log","key":"K"},)"
               R"("updates":{"app_game":"/g/app_game.json"},"time_stamp":"17380312129999"})";
    }

    TestHttpServer server;
};

TEST_F(URLConfigRefreshTest, PortalDocumentIsAppliedAndSavedForTheNextRun) {
    // A url_config.json left directly in the storage folder, beside the configuration folder
    // rather than inside it, must be removed by a refresh.
    const std::wstring leftover = joinPath(storageDirectory(), L"url_config.json");
    std::ofstream(nativePath(leftover)) << "{}";
    answerPortal(Answer::ok(portalDocument()));
    std::vector<bool> busyMeanwhile;

    // The callback runs during the refresh. Capturing host.busy there shows the busy animation is
    // on while the callback runs and is switched off afterwards.
    EXPECT_EQ(refreshUrlConfig([&] { busyMeanwhile = host.busy; }), SUCCESS);

    EXPECT_EQ(busyMeanwhile, std::vector<bool>{true});
    EXPECT_EQ(host.busy, (std::vector<bool>{true, false}));
    EXPECT_FALSE(std::filesystem::exists(nativePath(leftover)));
    EXPECT_EQ(portal(), (std::vector<std::string>{server.baseUrl(), "http://backup"}));
    EXPECT_EQ(cdnUrls().all, std::vector<std::string>{"http://cdn/gc/static"});
    EXPECT_EQ(manifestPath(app_game), "/g/app_game.json");
    const auto saved = readSavedCopy();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, ScrambleText(portalDocument()));
    // Its signature is kept beside it (the next run checks it again, below).
    EXPECT_EQ(readFile(savedSignature()).value_or("").rfind("untrusted comment: ", 0), 0u);

    // The server gets exactly one request on the route. Its query must name the client id,
    // operating system and architecture, with every {{...}} marker expanded.
    const auto requests = server.requestsFor(kRoute);
    ASSERT_EQ(requests.size(), 1u);
    const std::string& target = requests[0].target;
    EXPECT_EQ(target.rfind("/v1.4/plx/launcher?clientid=", 0), 0u) << target;
    EXPECT_NE(target.find(std::string("&os=") + Platform::kOsTemplateName + "&architecture="),
              std::string::npos)
        << target;
    EXPECT_EQ(target.find("{{"), std::string::npos) << target;

    // The next run prefers what was saved over its older compiled-in copy.
    UrlConfigTesting::resetUrlConfig();
    EXPECT_TRUE(loadUrlConfig());
    EXPECT_EQ(portal(), (std::vector<std::string>{server.baseUrl(), "http://backup"}));
}

// Each answer below is fetched but cannot be used. The refresh still reports SUCCESS, keeps the
// two bases the fixture set up, and leaves the earlier saved copy as it was.
TEST_F(URLConfigRefreshTest, UnusableAnswersLeaveConfigurationAndSavedCopyAlone) {
    struct Case {
        const char* name;
        Answer answer;
    };
    const Case cases[] = {
        {"empty body", Answer::ok("")},
        {"not json", Answer::ok("<html>maintenance</html>")},
        {"no portal list", Answer::ok(R"({"scheme_version":"v1.4","time_stamp":"1"})")},
        {"server error", Answer::withStatus(500, R"({"urls":{"tavro":"http://x"}})")},
        {"nested too deep", Answer::ok(nestedDocument(R"("300")", "http://deep", 100))},
        {"600 KB of objects", Answer::ok([] {
             std::string text;
             for (int i = 0; i < 120000; ++i) {
                 text += R"({"a":)";
             }
             return text;
         }())},
        {"not UTF-8", Answer::ok(latin1Document(R"("300")", "http://latin1"))},
    };
    const std::string earlierCopy = ScrambleText(document("v1.4", R"("150")", "http://saved"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSavedCopy(earlierCopy);
        // Cleared for each case so that each case checks its own on-off pair.
        host.busy.clear();
        answerPortal(c.answer);

        EXPECT_EQ(refreshUrlConfig(), SUCCESS);

        EXPECT_EQ(host.busy, (std::vector<bool>{true, false}));
        EXPECT_EQ(portal(), (std::vector<std::string>{"http://127.0.0.1:1", server.baseUrl()}));
        EXPECT_EQ(readSavedCopy(), earlierCopy);
    }
}

// The mirror is tried first and answers a document signed by a freshly generated key. The refresh
// must refuse it, go on to the loopback server, and apply and save that server's document instead.
TEST_F(URLConfigRefreshTest, RefusedSignatureMovesOnToTheNextPortal) {
    TestHttpServer mirror;
    tavroUrls().clear();
    tavroUrls().add(mirror.baseUrl(), false);
    tavroUrls().add(server.baseUrl(), false);
    const std::string forged = R"({"scheme_version":"v1.4","urls":{"tavro":"http://evil"},)"
                               R"("time_stamp":"17380312129999"})";
    mirror.answer(kRoute, Answer::ok(forged));
    mirror.answer(std::string(kRoute) + ".minisig",
                  Answer::ok(TestSupport::signatureFor(forged, kRoute, Publish::generateKey())));
    answerPortal(Answer::ok(portalDocument()));

    EXPECT_EQ(refreshUrlConfig(), SUCCESS);

    EXPECT_EQ(portal(), (std::vector<std::string>{server.baseUrl(), "http://backup"}));
    EXPECT_EQ(readSavedCopy(), ScrambleText(portalDocument()));
    // The mirror's signature is fetched once, so a refused signature is not retried on the same
    // base.
    EXPECT_EQ(mirror.requestsFor(std::string(kRoute) + ".minisig").size(), 1u);
}

// A save that cannot be completed (here a folder holds the temporary name of one of its
// files, as nothing else could) applies the portal's document to this run only: the earlier
// copy stays usable, and the new signing time is not recorded, which would make every later
// start refuse that copy as older.
TEST_F(URLConfigRefreshTest, SaveThatFailsLeavesTheEarlierCopyUsable) {
    const std::string earlier = document("v1.4", R"("150")", "http://saved");
    // Blocks in turn the save's incoming signature and the copy itself, the two files a save
    // writes.
    for (const std::filesystem::path& blocked : {incomingSignature(), savedCopy()}) {
        SCOPED_TRACE(blocked.filename().string());
        // As in SetUp, recorded signing times are cleared so the earlier copy's signature is not
        // taken as replayed on the second pass.
        std::filesystem::remove(nativePath(joinPath(storageDirectory(), L"signature_times")),
                                ignored);
        writeSavedCopy(ScrambleText(earlier));
        const std::filesystem::path temporary = blocked.string() + ".replace-tmp";
        std::filesystem::create_directories(temporary / "held");
        tavroUrls().clear();
        tavroUrls().add(server.baseUrl(), false);
        answerPortal(Answer::ok(portalDocument()));

        // The refresh still succeeds and applies the portal's document to this run, while the
        // saved copy keeps its earlier bytes.
        EXPECT_EQ(refreshUrlConfig(), SUCCESS);
        EXPECT_EQ(portal(), (std::vector<std::string>{server.baseUrl(), "http://backup"}));
        EXPECT_EQ(readSavedCopy(), ScrambleText(earlier));

        std::filesystem::remove_all(temporary);
        UrlConfigTesting::resetUrlConfig();
        // With the block removed, the next start still takes the earlier copy, stamped "150", over
        // the compiled one.
        EXPECT_TRUE(loadUrlConfig());
        EXPECT_EQ(portal(), std::vector<std::string>{"http://saved"});
    }
}

// A save cut short after the copy was replaced leaves the copy with its signature under the
// incoming name and the previous copy's under the usual one. That copy is used, and the next
// save must keep a signature for whichever copy is on the disk at every step, even when it
// stops after its first file.
TEST_F(URLConfigRefreshTest, CopyLeftWithTheIncomingSignatureIsUsedAndKeptVouchedFor) {
    const std::string older = document("v1.4", R"("150")", "http://older");
    const std::string cutShort = document("v1.4", R"("160")", "http://saved");
    // The copy on disk is the newer cutShort, but the usual signature vouches for `older`; only
    // the incoming file holds cutShort's signature.
    writeSavedCopy(ScrambleText(cutShort), TestSupport::savedUrlConfigSignature(
                                               older, TestSupport::launcherVariantWords()));
    std::ofstream(incomingSignature(), std::ios::binary)
        << TestSupport::savedUrlConfigSignature(cutShort, TestSupport::launcherVariantWords());

    UrlConfigTesting::resetUrlConfig();
    // Loading accepts the copy through the incoming signature, so cutShort's portal is used.
    EXPECT_TRUE(loadUrlConfig());
    EXPECT_EQ(portal(), std::vector<std::string>{"http://saved"});

    // The next save writes its signature first and then stops: the copy cannot be replaced.
    const std::filesystem::path temporary = savedCopy().string() + ".replace-tmp";
    std::filesystem::create_directories(temporary / "held");
    tavroUrls().clear();
    tavroUrls().add(server.baseUrl(), false);
    answerPortal(Answer::ok(portalDocument()));
    EXPECT_EQ(refreshUrlConfig(), SUCCESS);
    std::filesystem::remove_all(temporary);

    UrlConfigTesting::resetUrlConfig();
    EXPECT_TRUE(loadUrlConfig());
    // The save stopped, so the copy on disk is still cutShort, and a signature on disk must still
    // vouch for it.
    EXPECT_EQ(portal(), std::vector<std::string>{"http://saved"});

    // A save that goes through ends with the usual signature file alone.
    tavroUrls().clear();
    tavroUrls().add(server.baseUrl(), false);
    // The portal still answers the document registered above, and this time the save completes.
    EXPECT_EQ(refreshUrlConfig(), SUCCESS);
    EXPECT_EQ(readSavedCopy(), ScrambleText(portalDocument()));
    EXPECT_FALSE(std::filesystem::exists(incomingSignature()));
    UrlConfigTesting::resetUrlConfig();
    EXPECT_TRUE(loadUrlConfig());
    EXPECT_EQ(portal(), (std::vector<std::string>{server.baseUrl(), "http://backup"}));
}

// The portal's document for another client, operating system, architecture or environment (a
// QA configuration pointing at a QA CDN, say) is genuine and signed, but not this launcher's.
TEST_F(URLConfigRefreshTest, DocumentSignedForAnotherVariantIsRefused) {
    const std::string other = R"({"scheme_version":"v1.4","urls":{"tavro":"http://qa-portal",)"
                              R"("cdn":"http://qa-cdn/gc/static"},"time_stamp":"17380312129999"})";
    // Each case signs the other document with changed variant words and gives the reason the log
    // must show. The last two cases cover a signature that names no variant and one that names the
    // client id twice.
    const struct {
        const char* name;
        std::string words;
        std::string reason;
    } cases[] = {
        {"another client id", otherVariant("clientid", "QA"),
         "signed for another variant clientid:QA (this launcher: " + ownWord("clientid") + ")"},
        {"another environment", otherVariant("environment", "qa"),
         "signed for another variant environment:qa (this launcher: " + ownWord("environment") +
             ")"},
        {"another operating system", otherVariant("os", "amiga"),
         "signed for another variant os:amiga (this launcher: " + ownWord("os") + ")"},
        {"another architecture", otherVariant("architecture", "arm64"),
         "signed for another variant architecture:arm64 (this launcher: " +
             ownWord("architecture") + ")"},
        {"no variant named", "",
         "signature names no variant architecture (requested " + ownWord("architecture") + ")"},
        {"client id named twice", TestSupport::launcherVariantWords() + "\t" + ownWord("clientid"),
         "malformed signature: trusted comment repeats clientid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherTest::CapturedLog log;
        // No words means a plain route signature that names no variant at all.
        const std::string signature = c.words.empty()
                                          ? TestSupport::signatureFor(other, kRoute)
                                          : TestSupport::urlConfigSignature(other, c.words);
        answerPortal(Answer::ok(other), signature);

        EXPECT_EQ(refreshUrlConfig(), SUCCESS);

        EXPECT_EQ(portal(), (std::vector<std::string>{"http://127.0.0.1:1", server.baseUrl()}));
        // Refused documents are never saved, and SetUp removed any earlier copy.
        EXPECT_FALSE(readSavedCopy().has_value());
        // The refusal is logged with the route, the base it came from and the reason, and also as
        // a structured "signature.refused" entry.
        EXPECT_TRUE(log.contains(std::string("signature refused : ") + kRoute + " from " +
                                 server.baseUrl() + " : " + c.reason))
            << c.reason;
        EXPECT_TRUE(log.contains(R"("LogName": "signature.refused")"));
    }

    // Signed for this launcher's variant, the same route is used.
    answerPortal(Answer::ok(portalDocument()));
    EXPECT_EQ(refreshUrlConfig(), SUCCESS);
    EXPECT_EQ(portal(), (std::vector<std::string>{server.baseUrl(), "http://backup"}));
}

TEST_F(URLConfigRefreshTest, ConfigFolderThatCannotBeCreatedFailsTheStep) {
    // A plain file takes the configuration folder's place, so the folder cannot be created.
    const std::filesystem::path folder = nativePath(withoutTrailingSeparators(configDirectory()));
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder belongs";

    bool ranWhileBusy = false;
    // The step fails with FAIL_TO_INIT_STORAGE before the callback runs and before any request
    // reaches the server, yet the busy animation is still switched on and then off.
    EXPECT_EQ(refreshUrlConfig([&] { ranWhileBusy = true; }), FAIL_TO_INIT_STORAGE);
    EXPECT_FALSE(ranWhileBusy);
    EXPECT_EQ(host.busy, (std::vector<bool>{true, false}));
    EXPECT_TRUE(server.requests().empty());

    // Removes the file so that later tests can create the folder again.
    std::filesystem::remove(folder);
}

}  // namespace
}  // namespace Launcher::URLConfig
