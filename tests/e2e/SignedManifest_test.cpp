#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "crypto/Base64.h"
#include "crypto/Minisign.h"
#include "support/ChildProcess.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "util/Text.h"

// The built launcher (which trusts the default deployment's two development keys) asks for
// the game's manifest in check mode over two CDN base URLs of the loopback server, "/a" and
// then "/b", and must use only a manifest whose signature holds.
namespace {

namespace fs = std::filesystem;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

constexpr char kManifestPath[] = "/m/app_game.json";
constexpr std::uint64_t kDay = 24 * 60 * 60;

std::set<fs::path> treeOf(const fs::path& root) {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries.insert(entry.path());
    }
    return entries;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string manifest(const std::string& name, const std::string& version,
                     const std::string& checksum) {
    std::string item = R"({"file":"full.zip","type":"zip","size":10)";
    if (!checksum.empty()) {
        item += R"(,"checksum":")" + checksum + "\"";
    }
    return R"({"update":{"name":")" + name + R"(","version":")" + version +
           R"(","path":"{{currentPath}}/g/{{version}}","full":)" + item + "}}}";
}

// The launcher folder: a copy of the launcher, the saved URL configuration (naming both base
// URLs) with its signature, the installed game at 1.0.
class LauncherFolder {
public:
    explicit LauncherFolder(const TestHttpServer& server) {
        fs::copy_file(LAUNCHER_EXE_PATH, folder / "launcher.exe");
        const std::string urlConfig =
            R"({"scheme_version":"v1.4","time_stamp":"17380312129540","urls":{"tavro":[")" +
            server.baseUrl() + R"("],"cdn":[")" + server.url("/a") + R"(",")" + server.url("/b") +
            R"("]},"updates":{"app_game":"/m/app_game.json?_={{timestamp}}"}})";
        folder.write("storage/.config/url_config.json", ScrambleText(urlConfig));
        folder.write(std::string("storage/.config/") + TestSupport::kSavedUrlConfigSignature,
                     TestSupport::savedUrlConfigSignature(urlConfig));
        folder.write("Game/app_game_version.json",
                     R"({"update":{"name":"app_game","version":"1.0"}})");
        fs::create_directories(folder / "home");
    }

    fs::path operator/(const std::string& name) const { return folder / name; }
    const fs::path& path() const { return folder.path(); }

    LauncherTest::ChildRun runCheck() const {
        return LauncherTest::runChild(folder / "launcher.exe", {"checkUpdateAppGame"}, path(),
                                      {{"HOME", (folder / "home").string()},
                                       {"XDG_DATA_HOME", ""},
                                       {"XDG_CONFIG_HOME", ""},
                                       {"PLX_LOG_LEVEL", "debug"},
                                       {"PLX_LOG_PATH", logs.path().string()}});
    }

    std::string log() const { return readText(logs / "Output.launcher.log"); }

private:
    LauncherTest::ScratchFolder folder{"signed-manifest"};
    LauncherTest::ScratchFolder logs{"signed-manifest-log"};
};

// The same signature labelled as the legacy algorithm "Ed", which signs the document itself:
// as such it is a valid signature of the 64-byte BLAKE2b digest the prehashed one signed.
std::string relabelledLegacy(const std::string& signature) {
    const std::size_t start = signature.find('\n') + 1;
    const std::size_t end = signature.find('\n', start);
    auto bytes = Launcher::decodeBase64(signature.substr(start, end - start));
    (*bytes)[1] = 'd';
    return signature.substr(0, start) + Launcher::encodeBase64(bytes->data(), bytes->size()) +
           signature.substr(end);
}

struct Case {
    const char* name;
    // What the first base URL serves; the second serves `second` (nothing when empty).
    std::string document;
    std::string signature;
    std::string second;
    // The refusal of the first base URL's answer ("" when it is accepted).
    std::string reason;
    const char* result;
    // The newest signing time this launcher folder accepted before (none when 0).
    std::uint64_t acceptedBefore = 0;
};

TEST(SignedManifestTest, OnlyAManifestWhoseSignatureHoldsIsUsed) {
    const std::uint64_t now = TestSupport::nowSeconds();
    const std::string good = manifest("app_game", "2.0", std::string(64, 'a'));
    const std::string sign = TestSupport::signatureFor(good, kManifestPath);
    std::string tampered = good;
    tampered.replace(tampered.find("2.0"), 3, "6.6");
    const Publish::SecretKey stranger = Publish::generateKey();
    const std::string loader = manifest("app_loader", "9", std::string(64, 'b'));
    const std::string unpinned = manifest("app_game", "2.0", "");
    const std::vector<unsigned char> digest = Launcher::Minisign::blake2b512(good);
    const Case cases[] = {
        {"signed", good, sign, "", "", "SUCCESS"},
        {"signed with the second trusted key", good,
         TestSupport::signatureFor(good, kManifestPath, TestSupport::nextDevSigningKey()), "", "",
         "SUCCESS"},
        {"unsigned", good, "", "", "no signature", "FAIL_TO_DOWNLOAD_CONFIG"},
        {"tampered byte", tampered, sign, "", "signature does not match the document",
         "FAIL_TO_DOWNLOAD_CONFIG"},
        {"untrusted key", good, TestSupport::signatureFor(good, kManifestPath, stranger), "",
         "untrusted key " + Launcher::Minisign::keyIdText(stranger.id), "FAIL_TO_DOWNLOAD_CONFIG"},
        {"the app loader's signed manifest served as the game's", loader,
         TestSupport::signatureFor(loader, "/m/app_loader.json"), "",
         "signed for another document /m/app_loader.json", "FAIL_TO_DOWNLOAD_CONFIG"},
        // Ten days past its end of validity when the saved URL configuration was signed.
        {"expired", good,
         Publish::sign(TestSupport::devSigningKey(), good,
                       Publish::trustedComment(now - 20 * kDay, kManifestPath, now - 11 * kDay)),
         "", "expired at " + std::to_string(now - 11 * kDay), "FAIL_TO_DOWNLOAD_CONFIG"},
        {"replayed older signature", good,
         TestSupport::signatureFor(good, kManifestPath, TestSupport::devSigningKey(), now - 100),
         "",
         "older than the accepted signature (" + std::to_string(now - 100) + " < " +
             std::to_string(now - 50) + ")",
         "FAIL_TO_DOWNLOAD_CONFIG", now - 50},
        {"signed manifest without a SHA-256 checksum", unpinned,
         TestSupport::signatureFor(unpinned, kManifestPath), "",
         "item without SHA-256 checksum /m/g/2.0/full.zip", "FAIL_TO_DOWNLOAD_CONFIG"},
        {"signature only on the second base URL", good, "", good, "no signature", "SUCCESS"},
        {"legacy signature of the signed manifest's digest",
         std::string(digest.begin(), digest.end()), relabelledLegacy(sign), "",
         "malformed signature: legacy signature algorithm Ed refused (only the prehashed ED is "
         "accepted)",
         "FAIL_TO_DOWNLOAD_CONFIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.answer(std::string("/a") + kManifestPath, Answer::ok(c.document));
        if (!c.signature.empty()) {
            server.answer(std::string("/a") + kManifestPath + ".minisig", Answer::ok(c.signature));
        }
        if (!c.second.empty()) {
            // Signed for its path below the base URL, as every mirror serves it.
            server.answer(std::string("/b") + kManifestPath, Answer::ok(c.second));
            server.answer(std::string("/b") + kManifestPath + ".minisig",
                          Answer::ok(TestSupport::signatureFor(c.second, kManifestPath)));
        }
        const LauncherFolder folder(server);
        if (c.acceptedBefore != 0) {
            std::ofstream(folder / "storage/signature_times", std::ios::binary)
                << c.acceptedBefore << " " << kManifestPath << "\n";
        }
        const auto before = treeOf(folder.path());

        const LauncherTest::ChildRun run = folder.runCheck();

        const std::string log = folder.log();
        EXPECT_NE(run.standardOutput.find(std::string(R"("result":")") + c.result + "\"}"),
                  std::string::npos)
            << run.standardOutput;
        const bool accepted = std::string(c.result) == "SUCCESS";
        EXPECT_EQ(run.exitCode, accepted ? 0 : 1);
        EXPECT_NE(
            run.standardOutput.find(R"("need_update":)" + std::string(accepted ? "true" : "false")),
            std::string::npos)
            << run.standardOutput;
        if (c.reason.empty()) {
            EXPECT_EQ(log.find("signature refused"), std::string::npos) << log;
        } else {
            const std::string line = std::string("signature refused : ") + kManifestPath +
                                     " from " + server.url("/a") + " : " + c.reason;
            EXPECT_NE(log.find(line), std::string::npos) << log;
            // The tracked event, as handed to the reporter.
            EXPECT_NE(log.find(R"("LogName": "signature.refused")"), std::string::npos) << log;
            EXPECT_NE(log.find(R"("s@document": ")" + std::string(kManifestPath) + "\""),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(R"("s@baseUrl": ")" + server.url("/a") + "\""), std::string::npos)
                << log;
            EXPECT_NE(log.find(R"("s@reason": ")" + c.reason + "\""), std::string::npos) << log;
        }
        if (accepted) {
            EXPECT_NE(log.find("signature verified : " + std::string(kManifestPath)),
                      std::string::npos)
                << log;
        }
        // The check mode asks only: nothing is written, not even the newest signing time.
        EXPECT_EQ(treeOf(folder.path()), before);
        // The signature is asked for together with the document, from the same server, once;
        // the second base URL is asked only after the first one's document was refused. Where
        // the second has no document, its signature's transfer is stopped when the document
        // fails, and may not have gone out by then.
        EXPECT_EQ(server.requestsFor(std::string("/a") + kManifestPath + ".minisig").size(), 1u);
        const std::size_t fromSecond =
            server.requestsFor(std::string("/b") + kManifestPath + ".minisig").size();
        if (c.reason.empty()) {
            EXPECT_EQ(fromSecond, 0u);
        } else if (!c.second.empty()) {
            EXPECT_EQ(fromSecond, 1u);
        } else {
            EXPECT_LE(fromSecond, 1u);
        }
    }
}

}  // namespace
