/*
 * Implements minisign's signing side on OpenSSL: Ed25519 key pairs, secret key files and detached
 * signatures. A secret key file is one base64 line with a fixed layout: algorithm, KDF, checksum
 * algorithm, salt, two scrypt costs, then the keynum block of key id, 64-byte secret and BLAKE2b
 * checksum. secretKeyFile builds it and readSecretKey takes it apart; when a password is set, both
 * XOR the keynum block with the same scrypt stream from passwordStream. sign hashes the document
 * with BLAKE2b-512 unless legacy, signs with the seed half of SecretKey::secret, then signs that
 * signature together with the trusted comment.
 */
#include "MinisignSigner.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Blake2b.h"
#include "crypto/Base64.h"

namespace Publish {

namespace {

namespace Minisign = Launcher::Minisign;

// These sizes fix the file layout; readSecretKey's offsets and its size check against
// kSecretFileBytes depend on them.
constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kChecksumSize = 32;
// Key id, secret key, checksum: the part a password encrypts.
constexpr std::size_t kKeynumSize = Minisign::kKeyIdSize + 64 + kChecksumSize;
// Algorithm, KDF, checksum algorithm, salt, opslimit, memlimit, keynum.
constexpr std::size_t kSecretFileBytes = 2 + 2 + 2 + kSaltSize + 8 + 8 + kKeynumSize;
// A hostile or broken file must not make the tool allocate without bound: 2 GiB at most.
constexpr std::uint64_t kMaxScryptMemory = 2ULL * 1024 * 1024 * 1024;

// Deleters so each OpenSSL object held by a unique_ptr is freed on every path, including when a
// signing failure throws.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Writes value as 8 bytes, least significant first, the byte order of the file's cost fields;
// getLittle64 reverses it by shifting in from the last byte down.
void putLittle64(unsigned char* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t getLittle64(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | in[i];
    }
    return value;
}

// libsodium's choice of scrypt parameters for crypto_pwhash_scryptsalsa208sha256.
struct ScryptParams {
    std::uint64_t n = 0;
    std::uint64_t r = 8;
    std::uint64_t p = 1;
};

// Maps the opslimit/memlimit pair a file records to scrypt's N, r and p the way libsodium does, so
// a key gives the same stream here as in minisign. With r fixed at 8, N is the smallest power of
// two above half the bound. Only the memory branch spreads leftover ops into p. For the defaults
// 33554432 and 1073741824: opsLimit is not below memLimit/32 = 33554432, so maxN = 1048576, N =
// 2^20, maxRp = 8388608/2^20 = 8, and p = 8/8 = 1.
ScryptParams pickParams(std::uint64_t opsLimit, std::uint64_t memLimit) {
    ScryptParams params;
    // Costs below the minimum are raised to it, so a file recording 0 still yields parameters.
    if (opsLimit < 32768) {
        opsLimit = 32768;
    }
    int nLog2 = 1;
    if (opsLimit < memLimit / 32) {
        params.p = 1;
        const std::uint64_t maxN = opsLimit / (params.r * 4);
        for (nLog2 = 1; nLog2 < 63; ++nLog2) {
            if ((std::uint64_t{1} << nLog2) > maxN / 2) {
                break;
            }
        }
    } else {
        const std::uint64_t maxN = memLimit / (params.r * 128);
        for (nLog2 = 1; nLog2 < 63; ++nLog2) {
            if ((std::uint64_t{1} << nLog2) > maxN / 2) {
                break;
            }
        }
        std::uint64_t maxRp = (opsLimit / 4) / (std::uint64_t{1} << nLog2);
        if (maxRp > 0x3fffffff) {
            maxRp = 0x3fffffff;
        }
        // Integer division: with fewer ops per block than r, p becomes 0, which passwordStream
        // refuses.
        params.p = static_cast<std::uint32_t>(maxRp) / params.r;
    }
    params.n = std::uint64_t{1} << nLog2;
    return params;
}

// The key stream a password gives for a file's salt and costs; none when the costs exceed
// what this tool accepts.
std::optional<std::vector<unsigned char>> passwordStream(const std::string& password,
                                                         const unsigned char* salt,
                                                         std::uint64_t opsLimit,
                                                         std::uint64_t memLimit) {
    // Refuses p of 0, p above 64, or an N whose blocks would pass kMaxScryptMemory (2 GiB /
    // (128·8) = 2^21 with r = 8), before any memory is spent.
    const ScryptParams params = pickParams(opsLimit, memLimit);
    if (params.p == 0 || params.n > (kMaxScryptMemory / (128 * params.r)) || params.p > 64) {
        return std::nullopt;
    }
    // Scrypt's working memory for these parameters. With 1 MiB of slack it becomes OpenSSL's
    // maxmem, so the defaults, which need about 128·8·(2^20+2) + 128·8 bytes, are not refused.
    const std::uint64_t needed = 128 * params.r * (params.n + 2) + 128 * params.r * params.p;
    // The stream is exactly as long as the keynum block it is XORed with.
    std::vector<unsigned char> stream(kKeynumSize);
    if (EVP_PBE_scrypt(password.data(), password.size(), salt, kSaltSize, params.n, params.r,
                       params.p, needed + 1024 * 1024, stream.data(), stream.size()) != 1) {
        return std::nullopt;
    }
    return stream;
}

// A 32-byte BLAKE2b over the algorithm bytes, key id and all 64 secret bytes, in that order. It is
// taken of the plaintext key, so after a wrong decryption it no longer matches.
std::vector<unsigned char> keyChecksum(const unsigned char* algorithm, const SecretKey& key) {
    unsigned char input[2 + Minisign::kKeyIdSize + 64];
    std::memcpy(input, algorithm, 2);
    std::memcpy(input + 2, key.id.data(), key.id.size());
    std::memcpy(input + 2 + key.id.size(), key.secret.data(), key.secret.size());
    return blake2b(input, sizeof(input), kChecksumSize);
}

// Signs with only the 32-byte seed. Ed25519 in OpenSSL takes no separate digest, hence the null
// digest and the one-shot EVP_DigestSign. Throws rather than return a short signature.
std::array<unsigned char, 64> ed25519Sign(const SecretKey& key, const unsigned char* data,
                                          std::size_t size) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.secret.data(), 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    std::array<unsigned char, 64> signature{};
    std::size_t length = signature.size();
    if (!pkey || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, data, size) != 1 ||
        length != signature.size()) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return signature;
}

// Derives the public key from the seed and compares it with the stored second half; a wrong
// decryption or a damaged file gives false even when no checksum was stored.
bool seedMatchesPublicHalf(const SecretKey& key) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.secret.data(), 32));
    unsigned char derived[32];
    std::size_t size = sizeof(derived);
    return pkey && EVP_PKEY_get_raw_public_key(pkey.get(), derived, &size) == 1 &&
           size == sizeof(derived) && std::memcmp(derived, key.secret.data() + 32, 32) == 0;
}

std::string keyLine(const unsigned char* bytes, std::size_t size) {
    return Launcher::encodeBase64(bytes, size);
}

}  // namespace

// The public key is the second half of the seed-then-public secret layout.
Minisign::PublicKey SecretKey::publicKey() const {
    Minisign::PublicKey key;
    key.id = id;
    std::memcpy(key.key.data(), secret.data() + 32, 32);
    return key;
}

// Fills secret as seed then public key, the layout every other function here reads; the key id
// comes from RAND_bytes and is independent of the key.
SecretKey generateKey() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(raw);
    SecretKey key;
    std::size_t seedSize = 32;
    std::size_t publicSize = 32;
    if (EVP_PKEY_get_raw_private_key(pkey.get(), key.secret.data(), &seedSize) != 1 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), key.secret.data() + 32, &publicSize) != 1 ||
        seedSize != 32 || publicSize != 32 || RAND_bytes(key.id.data(), key.id.size()) != 1) {
        throw std::runtime_error("Ed25519 key generation failed");
    }
    return key;
}

std::string publicKeyLine(const Minisign::PublicKey& key) {
    // Key line: the two algorithm bytes, the key id, then the 32-byte public key, base64 encoded.
    unsigned char bytes[2 + Minisign::kKeyIdSize + Minisign::kPublicKeySize] = {'E', 'd'};
    std::memcpy(bytes + 2, key.id.data(), key.id.size());
    std::memcpy(bytes + 2 + key.id.size(), key.key.data(), key.key.size());
    return keyLine(bytes, sizeof(bytes));
}

std::string publicKeyFile(const Minisign::PublicKey& key) {
    return std::string(Minisign::kUntrustedPrefix) + "minisign public key " +
           Minisign::keyIdText(key.id) + "\n" + publicKeyLine(key) + "\n";
}

std::string secretKeyFile(const SecretKey& key, const std::string& password, std::uint64_t opsLimit,
                          std::uint64_t memLimit) {
    // Zero-initialised so the KDF field stays two zero bytes without a password, which
    // readSecretKey takes as unencrypted.
    unsigned char bytes[kSecretFileBytes] = {};
    unsigned char* at = bytes;
    std::memcpy(at, "Ed", 2);
    const unsigned char* algorithm = at;
    at += 2;
    if (!password.empty()) {
        std::memcpy(at, "Sc", 2);
    }
    at += 2;
    std::memcpy(at, "B2", 2);
    at += 2;
    unsigned char* salt = at;
    // A salt is drawn even for an unencrypted key, where it is recorded but unused.
    if (RAND_bytes(salt, kSaltSize) != 1) {
        throw std::runtime_error("no random bytes for the key file");
    }
    at += kSaltSize;
    // An unencrypted key records zero costs; an encrypted one records the costs its stream was
    // made with, which readSecretKey passes back to pickParams.
    putLittle64(at, password.empty() ? 0 : opsLimit);
    at += 8;
    putLittle64(at, password.empty() ? 0 : memLimit);
    at += 8;
    unsigned char* keynum = at;
    std::memcpy(keynum, key.id.data(), key.id.size());
    std::memcpy(keynum + key.id.size(), key.secret.data(), key.secret.size());
    // The checksum is written before the XOR, so it covers the plaintext; it is stored for an
    // unencrypted key too.
    const std::vector<unsigned char> checksum = keyChecksum(algorithm, key);
    std::memcpy(keynum + key.id.size() + key.secret.size(), checksum.data(), kChecksumSize);
    if (!password.empty()) {
        // Encrypting and decrypting are the same XOR with the same stream, so readSecretKey undoes
        // this step given the same password, salt and costs.
        const auto stream = passwordStream(password, salt, opsLimit, memLimit);
        if (!stream) {
            throw std::runtime_error("scrypt key derivation failed");
        }
        for (std::size_t i = 0; i < kKeynumSize; ++i) {
            keynum[i] ^= (*stream)[i];
        }
    }
    const std::string comment =
        password.empty() ? "minisign secret key (unencrypted)" : "minisign encrypted secret key";
    return std::string(Minisign::kUntrustedPrefix) + comment + "\n" +
           keyLine(bytes, sizeof(bytes)) + "\n";
}

std::optional<SecretKey> readSecretKey(std::string_view fileText, const std::string& password,
                                       std::string& error) {
    // The key line is the first line that is not a comment.
    std::string_view line;
    // Splits on '\n', and the last line may lack one. Trailing '\r' and spaces are dropped so CRLF
    // files read the same; blank lines and lines starting with the untrusted prefix are skipped.
    while (!fileText.empty()) {
        const std::size_t end = fileText.find('\n');
        std::string_view candidate = fileText.substr(0, end);
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        while (!candidate.empty() && (candidate.back() == '\r' || candidate.back() == ' ')) {
            candidate.remove_suffix(1);
        }
        if (!candidate.empty() && candidate.rfind(Minisign::kUntrustedPrefix, 0) != 0) {
            line = candidate;
            break;
        }
    }
    // If no key line was found, line is empty and fails here too, either in decoding or in the
    // size check.
    const auto decoded = Launcher::decodeBase64(line);
    if (!decoded || decoded->size() != kSecretFileBytes) {
        error = "not a minisign secret key file";
        return std::nullopt;
    }
    // A copy, because decryption XORs the keynum block in place.
    std::vector<unsigned char> bytes = *decoded;
    const unsigned char* algorithm = bytes.data();
    const unsigned char* kdf = bytes.data() + 2;
    const unsigned char* checksumAlgorithm = bytes.data() + 4;
    const unsigned char* salt = bytes.data() + 6;
    // Offsets follow secretKeyFile: KDF at 2, checksum algorithm at 4, salt at 6, costs at 6+32
    // and 6+40, keynum at 6+32+16.
    const std::uint64_t opsLimit = getLittle64(salt + kSaltSize);
    const std::uint64_t memLimit = getLittle64(salt + kSaltSize + 8);
    unsigned char* keynum = bytes.data() + 6 + kSaltSize + 16;
    if (std::memcmp(algorithm, "Ed", 2) != 0 || std::memcmp(checksumAlgorithm, "B2", 2) != 0) {
        error = "unsupported secret key algorithm";
        return std::nullopt;
    }
    // "Sc" needs a password; two zero bytes mean unencrypted, and any password given is then
    // unused; anything else is refused.
    if (std::memcmp(kdf, "Sc", 2) == 0) {
        if (password.empty()) {
            error = "the secret key is encrypted and no password was given";
            return std::nullopt;
        }
        // A missing stream also covers a failure inside OpenSSL's scrypt, which gets the same cost
        // message.
        const auto stream = passwordStream(password, salt, opsLimit, memLimit);
        if (!stream) {
            error = "the key file asks for more scrypt memory than allowed";
            return std::nullopt;
        }
        for (std::size_t i = 0; i < kKeynumSize; ++i) {
            keynum[i] ^= (*stream)[i];
        }
    } else if (kdf[0] != 0 || kdf[1] != 0) {
        error = "unsupported key derivation";
        return std::nullopt;
    }
    SecretKey key;
    std::memcpy(key.id.data(), keynum, key.id.size());
    std::memcpy(key.secret.data(), keynum + key.id.size(), key.secret.size());
    // minisign leaves the checksum of an unencrypted key zero; the public half must then
    // still be the one the seed gives.
    const unsigned char* stored = keynum + key.id.size() + key.secret.size();
    // The zero-checksum allowance holds only for an unencrypted file; an encrypted one must always
    // match its checksum.
    const bool noChecksum =
        kdf[0] == 0 && kdf[1] == 0 &&
        std::all_of(stored, stored + kChecksumSize, [](unsigned char b) { return b == 0; });
    const std::vector<unsigned char> checksum = keyChecksum(algorithm, key);
    if ((!noChecksum && std::memcmp(checksum.data(), stored, kChecksumSize) != 0) ||
        !seedMatchesPublicHalf(key)) {
        // The message depends only on whether a password was supplied, since a mismatch cannot
        // tell damage from a wrong password.
        error =
            password.empty() ? "the secret key is damaged" : "wrong password for the secret key";
        return std::nullopt;
    }
    return key;
}

std::string trustedComment(std::uint64_t timestamp, const std::string& file,
                           std::optional<std::uint64_t> expires) {
    // Tab-separated name:value words in this order: timestamp 1000, file "/a" and expires 2000
    // give "timestamp:1000\tfile:/a\texpires:2000".
    std::string text = "timestamp:" + std::to_string(timestamp) + "\tfile:" + file;
    if (expires) {
        text += "\texpires:" + std::to_string(*expires);
    }
    return text;
}

std::string sign(const SecretKey& key, std::string_view document, const std::string& trusted,
                 bool legacy) {
    // The trusted comment becomes one line of the signature file, so a line break would split the
    // format.
    if (trusted.find_first_of("\r\n") != std::string::npos) {
        throw std::runtime_error("a trusted comment is one line");
    }
    std::array<unsigned char, 64> signature{};
    // Legacy ("Ed") signs the document bytes; the default ("ED") signs their BLAKE2b-512 digest,
    // and the signature is 64 bytes either way.
    if (legacy) {
        signature = ed25519Sign(key, reinterpret_cast<const unsigned char*>(document.data()),
                                document.size());
    } else {
        const std::vector<unsigned char> digest = Minisign::blake2b512(document);
        if (digest.empty()) {
            throw std::runtime_error("BLAKE2b-512 failed");
        }
        signature = ed25519Sign(key, digest.data(), digest.size());
    }
    unsigned char line[2 + Minisign::kKeyIdSize + 64];
    std::memcpy(line, legacy ? "Ed" : "ED", 2);
    std::memcpy(line + 2, key.id.data(), key.id.size());
    std::memcpy(line + 2 + key.id.size(), signature.data(), signature.size());

    // The global signature covers the 64 signature bytes followed by the trusted comment, binding
    // the comment to this signature so it cannot be edited or moved to another file.
    std::string covered(reinterpret_cast<const char*>(signature.data()), signature.size());
    covered += trusted;
    const auto global =
        ed25519Sign(key, reinterpret_cast<const unsigned char*>(covered.data()), covered.size());
    // Four lines: untrusted comment, signature line, trusted comment, global signature.
    return std::string(Minisign::kUntrustedPrefix) + "signature from minisign secret key\n" +
           keyLine(line, sizeof(line)) + "\n" + Minisign::kTrustedPrefix + trusted + "\n" +
           keyLine(global.data(), global.size()) + "\n";
}

}  // namespace Publish
