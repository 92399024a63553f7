/*
 * Signing helpers for the publish tool. loadSigningKey reads a secret key file with the password
 * from the environment. signDocument writes a .minisig file beside a document, with a trusted
 * comment naming the document's path in its tree. runKeygen parses the keygen options and writes a
 * new key pair, the secret file first.
 */
#include "DocumentSigning.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "DeploymentDocument.h"

namespace Publish {

namespace {

namespace fs = std::filesystem;

constexpr char kSignatureSuffix[] = ".minisig";

// An unset variable gives an empty password; runKeygen reports a key written with one as
// unencrypted.
std::string passwordFromEnvironment() {
    const char* value = std::getenv(kKeyPasswordVariable);
    return value == nullptr ? std::string() : std::string(value);
}

void keygenUsage() {
    std::fprintf(stderr,
                 "usage: launcher-publish keygen --public PUBLIC_KEY_FILE --secret SECRET_KEY_FILE "
                 "[--force]\n"
                 "       (the secret key is encrypted with $%s when it is set)\n",
                 kKeyPasswordVariable);
}

}  // namespace

SecretKey loadSigningKey(const fs::path& file) {
    if (!fs::is_regular_file(file)) {
        throw std::runtime_error("no secret key file " + file.string());
    }
    std::string error;
    // readSecretKey fills `error` when it returns no key, and the exception carries that text
    // after the file name.
    const auto key = readSecretKey(readTextFile(file), passwordFromEnvironment(), error);
    if (!key) {
        throw std::runtime_error(file.string() + ": " + error);
    }
    return *key;
}

// For tree "/out" and file "/out/a/b.json" this gives "/a/b.json"; generic_string keeps forward
// slashes on every platform.
std::string documentPathIn(const std::filesystem::path& tree, const std::filesystem::path& file) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on an optimised "/" + text.
    std::string path = "/";
    path += file.lexically_relative(tree).generic_string();
    return path;
}

void signDocument(const SigningRequest& request, const fs::path& file,
                  const std::string& documentPath, const std::string& variantWords) {
    // The comment holds the signing time, the document path and the expiry, with the variant words
    // joined after a tab.
    std::string comment =
        trustedComment(request.times.timestamp, documentPath, request.times.expires);
    if (!variantWords.empty()) {
        // Two appends, not one of a joined temporary: GCC 12 reports a false overlap
        // (-Wrestrict) in the inlined concatenation.
        comment += '\t';
        comment += variantWords;
    }
    const std::string signature = sign(request.key, readTextFile(file), comment);
    // For example doc.json gets doc.json.minisig, and an existing signature there is replaced.
    fs::path signatureFile = file;
    signatureFile += kSignatureSuffix;
    writeTextFile(signatureFile, signature);
    std::printf("signed %s as %s%s%s: %s\n", file.c_str(), documentPath.c_str(),
                variantWords.empty() ? "" : " for ", variantWords.c_str(), signatureFile.c_str());
}

int runKeygen(int argc, char** argv) {
    fs::path publicFile;
    fs::path secretFile;
    bool force = false;
    // Starts at 2 because argv[1] is the keygen subcommand. A repeated flag keeps its last value.
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--force") {
            force = true;
        } else if ((option == "--public" || option == "--secret") && i + 1 < argc) {
            (option == "--public" ? publicFile : secretFile) = argv[++i];
        } else {
            keygenUsage();
            return 2;
        }
    }
    if (publicFile.empty() || secretFile.empty()) {
        keygenUsage();
        return 2;
    }
    // Refuses if either file exists, so an unpaired key is never overwritten either.
    if (!force && (fs::exists(publicFile) || fs::exists(secretFile))) {
        std::fprintf(stderr, "launcher-publish: keygen does not overwrite keys without --force\n");
        return 1;
    }
    try {
        const std::string password = passwordFromEnvironment();
        const SecretKey key = generateKey();
        writeTextFile(secretFile, secretKeyFile(key, password));
        // Restricts the secret file to owner read and write once it is written.
        fs::permissions(secretFile, fs::perms::owner_read | fs::perms::owner_write);
        writeTextFile(publicFile, publicKeyFile(key.publicKey()));
        // The key id, the secret file's state and both paths are printed with the trusted-key line
        // for the public key.
        std::printf("key %s\nsecret key (%s): %s\npublic key: %s\ntrusted key line: %s\n",
                    Launcher::Minisign::keyIdText(key.id).c_str(),
                    password.empty() ? "unencrypted" : "encrypted", secretFile.c_str(),
                    publicFile.c_str(), publicKeyLine(key.publicKey()).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher-publish: %s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace Publish
