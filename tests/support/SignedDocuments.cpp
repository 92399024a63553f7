#include "support/SignedDocuments.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/TestHttpServer.h"

namespace TestSupport {

namespace {

Publish::SecretKey readKey(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const auto key = Publish::readSecretKey(text, "", error);
    if (!key) {
        throw std::runtime_error(std::string(path) + ": " + error);
    }
    return *key;
}

}  // namespace

const Publish::SecretKey& devSigningKey() {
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

std::string savedUrlConfigSignature(const std::string& document) {
    constexpr std::uint64_t kDay = 24 * 60 * 60;
    return signatureFor(document, "/v1.4/plx/launcher", devSigningKey(), nowSeconds() - kDay);
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

void answerSigned(TestHttpServer& server, const std::string& path, const std::string& document) {
    server.answer(path, Answer::ok(document));
    server.answer(path + ".minisig", Answer::ok(signatureFor(document, path)));
}

}  // namespace TestSupport
