/*
 * Copies the publish tool out of the build tree and runs it in a work folder of its own, as an
 * operator would. makeProductionDeployment runs keygen and builds a deployment that trusts only
 * the new release key under client id ZZZ; publishSignedTree must come after it, because it signs
 * the portal documents and a game release with release.key into site/. The verify command then
 * runs over that tree, and its ok/FAILED lines and exit code are checked. The second test spoils a
 * freshly published tree one way per case, and last signs a manifest with the minisign tool's
 * legacy option when it is installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "MinisignSigner.h"
#include "crypto/Minisign.h"
#include "e2e/ProcessTestSupport.h"
#include "support/ScratchFolder.h"

// The publisher as an operator uses it: copied away from the build, run in a folder of its
// own, with a production deployment made from a copy of the development one and a key made
// by its own keygen; then `verify` on the tree it published, and on trees spoilt on purpose.
namespace {

namespace fs = std::filesystem;
using ProcessTest::readText;

// Checked with fs::exists; when it is absent the legacy-signature check is skipped.
constexpr char kMinisign[] = "/usr/bin/minisign";
// Paths relative to the work folder; the tests prefix them with site.
constexpr char kUrlConfig[] = "portal/v1.4/plx/launcher";
constexpr char kGameManifest[] = "cdn/prod/global/updates/vesk/app/game/app_game.json";

// Creates the parent folders and truncates, so a rewrite replaces the whole file; binary mode
// writes the text unchanged.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Outcome {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class PublishToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch / "bin");
        fs::copy_file(LAUNCHER_PUBLISH_PATH, tool);
        fs::create_directories(work);
    }

    // The copied tool in the work folder.
    Outcome publish(const std::vector<std::string>& arguments) const {
        // Every run uses the same "run" output prefix, so its outputs are read before the next run
        // starts.
        ProcessTest::Started run(tool, arguments, work, {}, scratch / "run");
        Outcome outcome;
        outcome.exitCode = run.wait();
        outcome.output = readText(scratch / "run.out");
        outcome.errors = readText(scratch / "run.err");
        return outcome;
    }

    // deploy/mygame: the development deployment copied, its development keys replaced by
    // the key `keygen` made, its client id changed so that the folder read shows.
    void makeProductionDeployment() {
        const Outcome keygen =
            publish({"keygen", "--public", "release.pub", "--secret", "release.key"});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.errors;
        ASSERT_TRUE(fs::is_regular_file(work / "release.key"));
        const std::string publicFile = readText(work / "release.pub");
        // Takes the 56 characters after the first newline, the line after the public key file's
        // comment line, and checks that they parse as a public key before the deployment is made
        // to trust them.
        const std::string keyLine = publicFile.substr(publicFile.find('\n') + 1, 56);
        ASSERT_TRUE(Launcher::Minisign::parsePublicKey(keyLine)) << publicFile;

        fs::create_directories(deployment.parent_path());
        // The whole development deployment is copied; its two signing key files are then removed
        // so the production copy keeps no development key.
        fs::copy(LAUNCHER_DEPLOYMENT_DIR, deployment, fs::copy_options::recursive);
        fs::remove(deployment / "dev_signing.key");
        fs::remove(deployment / "dev_signing_next.key");
        writeText(deployment / "trusted_keys.pub", "# release key\n" + keyLine + "\n");
        std::string config = readText(deployment / "launcher_config.json");
        // Replaces exactly 17 characters, the length of the matched text; the spacing must match
        // the file, or find returns npos and replace throws.
        config.replace(config.find(R"("clientId": "VQX")"), 17, R"("clientId": "ZZZ")");
        writeText(deployment / "launcher_config.json", config);

        std::string error;
        // The secret key keygen wrote is kept so that cases can sign documents themselves with
        // Publish::sign.
        const auto key = Publish::readSecretKey(readText(work / "release.key"), "", error);
        ASSERT_TRUE(key) << error;
        releaseKey = *key;
    }

    // The first run publishes the portal documents for os win; the second publishes game version
    // 2.0 from game-2.0 for win on x86. Both sign with release.key.
    void publishSignedTree() {
        writeText(work / "game-2.0/Game.swf", "game 2.0");
        for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                 {"--deployment", "deploy/mygame", "--portal-docs", "--portal", "site/portal",
                  "--cdn", "site/cdn", "--os", "win", "--sign-key", "release.key"},
                 {"--deployment", "deploy/mygame", "--cdn", "site/cdn", "--target", "app_game",
                  "--version", "2.0", "--from-dir", "game-2.0", "--os", "win", "--arch", "x86",
                  "--sign-key", "release.key"}}) {
            const Outcome published = publish(arguments);
            ASSERT_EQ(published.exitCode, 0) << published.errors;
        }
    }

    // The first test also passes the development deployment to show it does not trust the release
    // key.
    Outcome verify(const std::string& deploymentFolder = "deploy/mygame") const {
        return publish({"verify", "--deployment", deploymentFolder, "--portal", "site/portal",
                        "--cdn", "site/cdn", "--os", "win"});
    }

    // Declared first, because the paths below are built from it in declaration order.
    LauncherTest::ScratchFolder scratch{"publish-tool"};
    fs::path tool = scratch / "bin/launcher-publish";
    fs::path work = scratch / "work";
    fs::path deployment = work / "deploy/mygame";
    fs::path site = work / "site";
    Publish::SecretKey releaseKey;
};

TEST_F(PublishToolTest, OperatorCommandsWorkFromACopiedToolInAFolderOfItsOwn) {
    ASSERT_NO_FATAL_FAILURE(makeProductionDeployment());
    ASSERT_NO_FATAL_FAILURE(publishSignedTree());

    // The portal's URL configuration is signed for the deployment's variant.
    std::string error;
    const auto signature = Launcher::Minisign::parseSignature(
        readText(site / (std::string(kUrlConfig) + ".minisig")), error);
    ASSERT_TRUE(signature) << error;
    // Trusted comment fields are separated by tabs; the URL configuration also carries the
    // deployment's variant, with client id ZZZ from the edited config.
    EXPECT_NE(signature->trustedComment.find("file:/v1.4/plx/launcher\t"), std::string::npos)
        << signature->trustedComment;
    EXPECT_NE(signature->trustedComment.find(
                  "clientid:ZZZ\tos:win\tarchitecture:unified\tenvironment:live"),
              std::string::npos)
        << signature->trustedComment;

    const Outcome verified = verify();
    EXPECT_EQ(verified.exitCode, 0) << verified.output << verified.errors;
    // The four documents are the two portal documents, the release's file list and the game
    // manifest.
    for (const char* line :
         {"ok /v1.4/plx/launcher (key ", "ok /v1.4/routes/vesk (key ",
          "ok /prod/global/updates/vesk/app/game/2.0/full.zip.files.json (key ",
          "ok /prod/global/updates/vesk/app/game/app_game.json (key ", "4 verified, 0 failed\n"}) {
        EXPECT_NE(verified.output.find(line), std::string::npos) << line << "\n" << verified.output;
    }
    // The development deployment does not trust the release key.
    const Outcome development = verify(LAUNCHER_DEPLOYMENT_DIR);
    // A document signed by a key the deployment does not list makes verify exit with 1.
    EXPECT_EQ(development.exitCode, 1);
    EXPECT_NE(development.output.find("FAILED /v1.4/plx/launcher: untrusted key "),
              std::string::npos)
        << development.output;
}

TEST_F(PublishToolTest, VerifyNamesEveryDocumentTheLauncherWouldRefuse) {
    ASSERT_NO_FATAL_FAILURE(makeProductionDeployment());
    const bool haveMinisign = fs::exists(kMinisign);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string line;
    };
    // Cases one and two change the manifest after signing or delete its signature. Cases three and
    // four re-sign the URL configuration with the trusted release key, so the only fault left is a
    // variant for another client or no variant at all.
    const Case cases[] = {
        {"a manifest changed after signing",
         [&] {
             writeText(site / std::string(kGameManifest),
                       readText(site / std::string(kGameManifest)) + " ");
         },
         "FAILED /prod/global/updates/vesk/app/game/app_game.json: signature does not match the "
         "document"},
        {"a manifest without its signature",
         [&] { fs::remove(site / (std::string(kGameManifest) + ".minisig")); },
         "FAILED /prod/global/updates/vesk/app/game/app_game.json: no signature"},
        {"the URL configuration signed for another client",
         [&] {
             const fs::path document = site / std::string(kUrlConfig);
             writeText(document.string() + ".minisig",
                       Publish::sign(
                           releaseKey, readText(document),
                           Publish::trustedComment(1, "/v1.4/plx/launcher") +
                               "\tclientid:QA\tos:win\tarchitecture:unified\tenvironment:live"));
         },
         "FAILED /v1.4/plx/launcher: signed for another variant clientid:QA (deployment: "
         "clientid:ZZZ)"},
        {"the URL configuration signed without its variant",
         [&] {
             const fs::path document = site / std::string(kUrlConfig);
             writeText(document.string() + ".minisig",
                       Publish::sign(releaseKey, readText(document),
                                     Publish::trustedComment(1, "/v1.4/plx/launcher")));
         },
         "FAILED /v1.4/plx/launcher: signature names no variant clientid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly published site, so one spoil never carries into the next.
        fs::remove_all(site);
        ASSERT_NO_FATAL_FAILURE(publishSignedTree());
        c.spoil();
        const Outcome verified = verify();
        EXPECT_EQ(verified.exitCode, 1);
        EXPECT_NE(verified.output.find(c.line + "\n"), std::string::npos) << verified.output;
    }

    // A legacy signature by the reference tool is refused like the launcher refuses it.
    if (!haveMinisign) {
        // Skipping after the cases keeps their results; only the legacy check is left out.
        GTEST_SKIP() << "minisign is not installed";
    }
    fs::remove_all(site);
    ASSERT_NO_FATAL_FAILURE(publishSignedTree());
    const std::string manifest = (site / std::string(kGameManifest)).string();
    // minisign's -l option signs in its legacy mode, with the trusted comment naming the
    // manifest's path; its output is discarded, and only its exit status is checked.
    ASSERT_EQ(std::system((std::string(kMinisign) + " -S -l -s '" +
                           (work / "release.key").string() + "' -m '" + manifest +
                           "' -t 'timestamp:1 file:/prod/global/updates/vesk/app/game/"
                           "app_game.json' >/dev/null 2>&1")
                              .c_str()),
              0);
    const Outcome verified = verify();
    EXPECT_EQ(verified.exitCode, 1);
    EXPECT_NE(verified.output.find("FAILED /prod/global/updates/vesk/app/game/app_game.json: "
                                   "malformed signature: legacy signature algorithm Ed refused"),
              std::string::npos)
        << verified.output;
}

}  // namespace
