#include "support/SignedDocuments.h"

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
                         const Publish::SecretKey& key) {
    return Publish::sign(key, document, Publish::trustedComment(nowSeconds(), documentPath));
}

std::string savedUrlConfigSignature(const std::string& document) {
    return signatureFor(document, "/v1.4/plx/launcher");
}

void answerSigned(TestHttpServer& server, const std::string& path, const std::string& document) {
    server.answer(path, Answer::ok(document));
    server.answer(path + ".minisig", Answer::ok(signatureFor(document, path)));
}

}  // namespace TestSupport
