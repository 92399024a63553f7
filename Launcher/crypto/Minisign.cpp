/*
 * Reads minisign public key lines and signature files, and checks signatures with libcrypto.
 * parseSignature splits the four lines, checks the two base64 lines' lengths before decoding them,
 * and keeps the trusted comment text, which parseTrustedComment then takes apart into fields.
 * verify checks the Ed25519 signature over the BLAKE2b-512 digest of the document, then the global
 * signature over the signature bytes followed by the trusted comment. The key id is left for the
 * caller to match; keyIdText renders it as minisign prints it.
 */
#include "crypto/Minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "crypto/Base64.h"
#include "util/AsciiText.h"
#include "util/DecimalNumber.h"

namespace Launcher::Minisign {

namespace {

// Algorithm, key id, signature.
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdSize + kSignatureSize;
// A key line is 42 bytes, so 56 base64 characters without padding; a signature line is 74 bytes
// (100 characters), and a global signature 64 bytes (88 characters).
constexpr std::size_t kPublicKeyLineBytes = 2 + kKeyIdSize + kPublicKeySize;

// Deleters for unique_ptr, so that ed25519Verify frees both libcrypto objects on every return
// path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Blanks around a line: a signature file may have been edited by hand.
std::string_view trimmed(std::string_view text) {
    return trimRight(trimLeft(text, " \t"), " \t\r");
}

// The next line of `text` (without "\n" or "\r\n"); `text` keeps what follows.
std::string_view takeLine(std::string_view& text) {
    // Without a "\n" the whole rest is the line and `text` ends up empty, so lines read past the
    // end come out empty and fail the checks that follow.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Builds a libcrypto key from the 32 raw bytes on each call and reads exactly kSignatureSize
// signature bytes; false when the key or context cannot be made, when setup fails, or when the
// signature does not match.
bool ed25519Verify(const PublicKey& key, const unsigned char* signature, const unsigned char* data,
                   std::size_t size) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!pkey || !context) {
        return false;
    }
    // Ed25519 hashes internally: no digest is named, and the data goes in one call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature, kSignatureSize, data, size) == 1;
}

}  // namespace

std::optional<PublicKey> parsePublicKey(std::string_view line) {
    line = trimmed(line);
    // The length is checked before decoding, so oversized input is never decoded.
    if (line.size() != (kPublicKeyLineBytes + 2) / 3 * 4) {
        return std::nullopt;
    }
    const auto bytes = decodeBase64(line);
    // A key line's algorithm bytes are "Ed", even though only "ED" signatures are accepted.
    if (!bytes || bytes->size() != kPublicKeyLineBytes || (*bytes)[0] != 'E' ||
        (*bytes)[1] != 'd') {
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, kKeyIdSize);
    std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdSize, kPublicKeySize);
    return key;
}

std::optional<Signature> parseSignature(std::string_view text, std::string& error) {
    // Checked before any splitting, so an oversized file is not scanned.
    if (text.size() > kMaxSignatureFile) {
        error = "signature file too large";
        return std::nullopt;
    }
    // Comment lines are not trimmed, so each prefix must start the line; the base64 lines are
    // trimmed. Lines that are missing come out empty and fail below.
    const std::string_view untrusted = takeLine(text);
    const std::string_view signatureLine = trimmed(takeLine(text));
    const std::string_view trusted = takeLine(text);
    const std::string_view globalLine = trimmed(takeLine(text));
    // Only blank lines may follow the global signature.
    while (!text.empty()) {
        if (!trimmed(takeLine(text)).empty()) {
            error = "text after the global signature";
            return std::nullopt;
        }
    }
    if (!startsWith(untrusted, kUntrustedPrefix)) {
        error = "no untrusted comment line";
        return std::nullopt;
    }
    if (!startsWith(trusted, kTrustedPrefix)) {
        error = "no trusted comment line";
        return std::nullopt;
    }
    if (signatureLine.size() != (kSignatureLineBytes + 2) / 3 * 4) {
        error = "signature line of wrong length";
        return std::nullopt;
    }
    const auto signatureBytes = decodeBase64(signatureLine);
    if (!signatureBytes || signatureBytes->size() != kSignatureLineBytes) {
        error = "signature line is not base64";
        return std::nullopt;
    }
    if (globalLine.size() != (kSignatureSize + 2) / 3 * 4) {
        error = "global signature line of wrong length";
        return std::nullopt;
    }
    const auto globalBytes = decodeBase64(globalLine);
    if (!globalBytes || globalBytes->size() != kSignatureSize) {
        error = "global signature line is not base64";
        return std::nullopt;
    }

    Signature signature;
    const unsigned char* bytes = signatureBytes->data();
    // "Ed" is tested before the general check so the refusal has its own message.
    if (bytes[0] == 'E' && bytes[1] == 'd') {
        error = "legacy signature algorithm Ed refused (only the prehashed ED is accepted)";
        return std::nullopt;
    }
    if (bytes[0] != 'E' || bytes[1] != 'D') {
        error = "unknown signature algorithm";
        return std::nullopt;
    }
    std::memcpy(signature.keyId.data(), bytes + 2, kKeyIdSize);
    std::memcpy(signature.signature.data(), bytes + 2 + kKeyIdSize, kSignatureSize);
    // Kept byte for byte after the prefix, trailing blanks included, since the global signature
    // covers exactly these bytes.
    signature.trustedComment = std::string(trusted.substr(std::strlen(kTrustedPrefix)));
    std::memcpy(signature.globalSignature.data(), globalBytes->data(), kSignatureSize);
    return signature;
}

std::optional<TrustedComment> parseTrustedComment(std::string_view text, std::string& error) {
    TrustedComment comment;
    bool haveTimestamp = false;
    bool haveFile = false;
    while (!text.empty()) {
        // Words split at each single blank or tab. Repeated blanks give empty words, which have no
        // colon and are skipped. The value is everything after the first colon, so "file:a:b"
        // gives "a:b".
        const std::size_t end = text.find_first_of(" \t");
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t colon = word.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = word.substr(0, colon);
        const std::string_view value = word.substr(colon + 1);
        if (name == "timestamp" || name == "expires") {
            const bool isTimestamp = name == "timestamp";
            // A repeat is refused. A repeated "timestamp" is caught by haveTimestamp; a repeated
            // "expires" is caught because the optional already holds a value.
            if (isTimestamp ? haveTimestamp : comment.expires.has_value()) {
                error = "trusted comment repeats " + std::string(name);
                return std::nullopt;
            }
            const auto number = parseDecimal(value);
            if (!number) {
                error = "trusted comment has a bad " + std::string(name);
                return std::nullopt;
            }
            if (isTimestamp) {
                comment.timestamp = *number;
                haveTimestamp = true;
            } else {
                comment.expires = *number;
            }
        } else if (name == "file") {
            if (haveFile) {
                error = "trusted comment repeats file";
                return std::nullopt;
            }
            comment.file = std::string(value);
            haveFile = true;
        }
    }
    if (!haveTimestamp) {
        error = "trusted comment without timestamp";
        return std::nullopt;
    }
    // "file:" with an empty value counts as missing.
    if (!haveFile || comment.file.empty()) {
        error = "trusted comment without file";
        return std::nullopt;
    }
    return comment;
}

std::vector<unsigned char> blake2b512(std::string_view data) {
    // Sized for the library's largest digest, then cut to what was written (64 bytes for
    // BLAKE2b-512).
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) !=
        1) {
        return {};
    }
    digest.resize(size);
    return digest;
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view document,
            std::string& error) {
    // A digest the library refused to compute is reported as a mismatch.
    const std::vector<unsigned char> digest = blake2b512(document);
    if (digest.empty() ||
        !ed25519Verify(key, signature.signature.data(), digest.data(), digest.size())) {
        error = "signature does not match the document";
        return false;
    }
    // The global signature covers the document's signature followed by the trusted comment.
    std::string covered(reinterpret_cast<const char*>(signature.signature.data()),
                        signature.signature.size());
    covered += signature.trustedComment;
    if (!ed25519Verify(key, signature.globalSignature.data(),
                       reinterpret_cast<const unsigned char*>(covered.data()), covered.size())) {
        error = "trusted comment signature does not match";
        return false;
    }
    return true;
}

std::string keyIdText(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Bytes go from last to first so the id reads as a little-endian number: bytes 01 00 00 00 00
    // 00 00 AB print "AB00000000000001".
    for (std::size_t i = id.size(); i-- > 0;) {
        text += kDigits[id[i] >> 4];
        text += kDigits[id[i] & 0x0F];
    }
    return text;
}

}  // namespace Launcher::Minisign
