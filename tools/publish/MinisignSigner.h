#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/Minisign.h"

// The signing side of minisign's format: key pairs, secret key files (unencrypted, or
// encrypted with a password through scrypt exactly as minisign does, so either tool reads
// the other's keys) and detached signatures. Used by the publisher and by the tests.
namespace Publish {

struct SecretKey {
    Launcher::Minisign::KeyId id{};
    // libsodium's layout: the 32-byte seed, then the 32-byte public key.
    std::array<unsigned char, 64> secret{};

    Launcher::Minisign::PublicKey publicKey() const;
};

// A fresh key pair with a random key id. Throws std::runtime_error when the library fails.
SecretKey generateKey();

// "untrusted comment: minisign public key <ID>" and the key line, as minisign -G writes them.
std::string publicKeyFile(const Launcher::Minisign::PublicKey& key);
// The key line alone (what a deployment lists).
std::string publicKeyLine(const Launcher::Minisign::PublicKey& key);

// minisign's (libsodium's "sensitive") scrypt costs of an encrypted key: 2^20 rounds over
// 1 GiB. The file records its costs, so either tool reads a key made with other costs.
inline constexpr std::uint64_t kKeyOpsLimit = 33554432;
inline constexpr std::uint64_t kKeyMemLimit = 1073741824;

// The secret key file; encrypted with `password` unless it is empty. Throws
// std::runtime_error when the library fails.
std::string secretKeyFile(const SecretKey& key, const std::string& password,
                          std::uint64_t opsLimit = kKeyOpsLimit,
                          std::uint64_t memLimit = kKeyMemLimit);

// Reads a secret key file; `password` is needed only for an encrypted one. None, with the
// reason in `error`, for a damaged file, a wrong password or a key-derivation cost above what
// this tool accepts.
std::optional<SecretKey> readSecretKey(std::string_view fileText, const std::string& password,
                                       std::string& error);

// "timestamp:<t>\tfile:<file>", with "\texpires:<e>" when given.
std::string trustedComment(std::uint64_t timestamp, const std::string& file,
                           std::optional<std::uint64_t> expires = std::nullopt);

// The signature file of `document`: prehashed ("ED", minisign's default) unless `legacy`
// (the launcher refuses that form; tests make it to see the refusal).
// Throws std::runtime_error when the library fails.
std::string sign(const SecretKey& key, std::string_view document, const std::string& trusted,
                 bool legacy = false);

}  // namespace Publish
