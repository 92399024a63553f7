/*
 * Produces the signatures, keys and checksums that tests need to serve signed documents from the
 * test HTTP server. readKey loads a key file named by a build-time macro, and the keys are then
 * kept in function-local statics. signatureFor signs any document with a trusted comment made of a
 * timestamp and the document's path. urlConfigSignature does the same for the portal's URL
 * configuration route, adding the variant words after a tab. The answerSigned helpers script both
 * the document and its ".minisig" route on the server.
 */
#include "support/SignedDocuments.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <rapidjson/document.h>

#include "config/UrlTemplate.h"
#include "support/TestHttpServer.h"
#include "util/Platform.h"

namespace TestSupport {

namespace {

Publish::SecretKey readKey(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const auto key = Publish::readSecretKey(text, "", error);
    if (!key) {
        // A missing or unparsable key file fails the test run, with the path and the parser's
        // message.
        throw std::runtime_error(std::string(path) + ": " + error);
    }
    return *key;
}

}  // namespace

const Publish::SecretKey& devSigningKey() {
    // The key is read on the first call only; if that read throws, the static stays uninitialised
    // and the next call tries again.
    static const Publish::SecretKey key = readKey(LAUNCHER_DEV_SIGNING_KEY);
    return key;
}

const Publish::SecretKey& nextDevSigningKey() {
    static const Publish::SecretKey key = readKey(LAUNCHER_NEXT_DEV_SIGNING_KEY);
    return key;
}

std::uint64_t nowSeconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string signatureFor(const std::string& document, const std::string& documentPath,
                         const Publish::SecretKey& key, std::optional<std::uint64_t> timestamp) {
    return Publish::sign(key, document,
                         Publish::trustedComment(timestamp.value_or(nowSeconds()), documentPath));
}

std::string deploymentVariantWords() {
    std::ifstream in(std::string(LAUNCHER_TEST_DEPLOYMENT_DIR) + "/launcher_config.json",
                     std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    // Only the presence of "config" is checked here; the fields read below must also be present
    // and must be strings.
    if (!document.IsObject() || !document.HasMember("config")) {
        throw std::runtime_error("the deployment's launcher_config.json is not readable");
    }
    const rapidjson::Value& config = document["config"];
    // Fields are joined in the same order and with the same tab separators as the template in
    // launcherVariantWords, for example "clientid:A\tos:B\tarchitecture:C\tenvironment:D".
    return std::string("clientid:") + config["clientId"].GetString() +
           "\tos:" + Launcher::Platform::kOsTemplateName +
           "\tarchitecture:" + config["arch"].GetString() +
           "\tenvironment:" + config["environment"].GetString();
}

std::string launcherVariantWords() {
    return Launcher::expandedCopy(
        "clientid:{{clientId}}\tos:{{os}}\tarchitecture:{{architecture}}"
        "\tenvironment:{{environment}}");
}

std::string urlConfigSignature(const std::string& document, const std::string& variantWords,
                               std::optional<std::uint64_t> timestamp) {
    return Publish::sign(
        devSigningKey(), document,
        Publish::trustedComment(timestamp.value_or(nowSeconds()), "/v1.4/plx/launcher") + "\t" +
            variantWords);
}

std::string savedUrlConfigSignature(const std::string& document, const std::string& variantWords) {
    constexpr std::uint64_t kDay = 24 * 60 * 60;
    // 86400 seconds before now, so a signature made now is always the newer one.
    return urlConfigSignature(document, variantWords, nowSeconds() - kDay);
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // For SHA-256, `size` comes back as 32, which gives a 64-character hex string.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // The high nibble comes first; byte 0xA7 becomes "a7".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

void answerSigned(TestHttpServer& server, const std::string& path, const std::string& document) {
    server.answer(path, Answer::ok(document));
    // The request path doubles as the document path in the trusted comment, so a signature served
    // at one path does not match another.
    server.answer(path + ".minisig", Answer::ok(signatureFor(document, path)));
}

void answerSignedUrlConfig(TestHttpServer& server, const std::string& document) {
    server.answer("/v1.4/plx/launcher", Answer::ok(document));
    // The signature uses the deployment's variant words and the current time.
    server.answer("/v1.4/plx/launcher.minisig", Answer::ok(urlConfigSignature(document)));
}

}  // namespace TestSupport
