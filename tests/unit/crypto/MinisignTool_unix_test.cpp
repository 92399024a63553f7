#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "MinisignSigner.h"
#include "crypto/Minisign.h"
#include "support/ScratchFolder.h"

// The reference tool and our code read each other's keys and signatures.
namespace Launcher::Minisign {
namespace {

namespace fs = std::filesystem;

constexpr char kTool[] = "/usr/bin/minisign";

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command line; its exit status.
int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MinisignToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kTool)) {
            GTEST_SKIP() << "minisign is not installed";
        }
        write(folder / "doc.json", document);
    }

    std::string quoted(const fs::path& path) const { return "'" + path.string() + "'"; }

    // minisign -V of doc.json with doc.json.minisig against the public key file.
    int toolVerifies(const fs::path& publicKey) const {
        return run(std::string(kTool) + " -V -p " + quoted(publicKey) + " -m " +
                   quoted(folder / "doc.json"));
    }

    // Our verifier on the tool's signature file.
    bool weVerify(const PublicKey& key, const std::string& content) const {
        std::string error;
        const auto signature = parseSignature(read(folder / "doc.json.minisig"), error);
        return signature && verify(key, *signature, content, error);
    }

    LauncherTest::ScratchFolder folder{"minisign-tool"};
    const std::string document = R"({"update":{"name":"launcher","version":"3"}})";
};

TEST_F(MinisignToolTest, OurSignaturesVerifyWithTheToolAndTheToolsWithOurs) {
    const Publish::SecretKey key = Publish::generateKey();
    write(folder / "key.pub", Publish::publicKeyFile(key.publicKey()));
    write(folder / "key.sec", Publish::secretKeyFile(key, ""));

    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        write(folder / "doc.json.minisig",
              Publish::sign(key, document, Publish::trustedComment(42, "/doc.json"), legacy));
        EXPECT_EQ(toolVerifies(folder / "key.pub"), 0);
        write(folder / "doc.json", document + " ");
        EXPECT_NE(toolVerifies(folder / "key.pub"), 0);
        write(folder / "doc.json", document);

        // The tool signs with our unencrypted key file.
        ASSERT_EQ(run(std::string(kTool) + " -S " + (legacy ? "-l " : "") + "-s " +
                      quoted(folder / "key.sec") + " -m " + quoted(folder / "doc.json") +
                      " -t 'timestamp:42 file:/doc.json'"),
                  0);
        // The tool's legacy signatures verify with the tool, never with us.
        EXPECT_EQ(weVerify(key.publicKey(), document), !legacy);
        EXPECT_FALSE(weVerify(key.publicKey(), document + " "));
    }
}

TEST_F(MinisignToolTest, PasswordProtectedKeysAreSharedBothWays) {
    // A key the tool made and encrypted (with its 1 GiB scrypt costs) signs in our code.
    ASSERT_EQ(run("printf 'secret\\nsecret\\n' | " + std::string(kTool) + " -G -f -p " +
                  quoted(folder / "tool.pub") + " -s " + quoted(folder / "tool.sec")),
              0);
    std::string error;
    const auto toolKey = Publish::readSecretKey(read(folder / "tool.sec"), "secret", error);
    ASSERT_TRUE(toolKey) << error;
    write(folder / "doc.json.minisig",
          Publish::sign(*toolKey, document, Publish::trustedComment(7, "/doc.json")));
    EXPECT_EQ(toolVerifies(folder / "tool.pub"), 0);

    // A key we encrypted signs in the tool; the costs the file records are the tool's too
    // (small ones here, to keep the test quick).
    const Publish::SecretKey ours = Publish::generateKey();
    write(folder / "ours.sec", Publish::secretKeyFile(ours, "other", 1u << 20, 16u << 20));
    EXPECT_FALSE(Publish::readSecretKey(read(folder / "ours.sec"), "wrong", error));
    EXPECT_EQ(error, "wrong password for the secret key");
    ASSERT_EQ(
        run("printf 'other\\n' | " + std::string(kTool) + " -S -s " + quoted(folder / "ours.sec") +
            " -m " + quoted(folder / "doc.json") + " -t 'timestamp:8 file:/doc.json'"),
        0);
    EXPECT_TRUE(weVerify(ours.publicKey(), document));
}

}  // namespace
}  // namespace Launcher::Minisign
