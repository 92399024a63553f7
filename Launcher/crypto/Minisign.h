#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Detached signatures in minisign's format: Ed25519 over the BLAKE2b-512 digest of the
// document ("ED", what minisign writes by default), plus a second signature over the first and
// the trusted comment, so the comment cannot be swapped.
//
// The legacy form "Ed" (Ed25519 over the document itself) is refused: with both forms
// accepted, any prehashed signature would also vouch for a 64-byte document, the digest it
// signed.
//
// A signature file is four lines:
//   untrusted comment: <free text>
//   base64(algorithm "ED" (2 bytes) | key id (8) | signature (64))
//   trusted comment: <text covered by the global signature>
//   base64(global signature (64))
// A public key line is base64("Ed" | key id (8) | Ed25519 public key (32)).
//
// Everything here reads text from outside: sizes are checked before anything is decoded.
namespace Launcher::Minisign {

inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
// Larger signature files are refused unread: minisign itself caps the trusted comment at
// 8 KiB and the untrusted one at 1 KiB.
inline constexpr std::size_t kMaxSignatureFile = 16 * 1024;

inline constexpr char kUntrustedPrefix[] = "untrusted comment: ";
inline constexpr char kTrustedPrefix[] = "trusted comment: ";

using KeyId = std::array<unsigned char, kKeyIdSize>;

struct PublicKey {
    KeyId id{};
    std::array<unsigned char, kPublicKeySize> key{};
};

struct Signature {
    KeyId keyId{};
    std::array<unsigned char, kSignatureSize> signature{};
    // The text after "trusted comment: ", without the line end.
    std::string trustedComment;
    std::array<unsigned char, kSignatureSize> globalSignature{};
};

// The fields of a trusted comment the launcher relies on: blank- or tab-separated
// "name:value" words; other words are ignored.
struct TrustedComment {
    std::uint64_t timestamp = 0;
    std::string file;
    std::optional<std::uint64_t> expires;
};

// A public key line (surrounding blanks ignored); none for anything else.
std::optional<PublicKey> parsePublicKey(std::string_view line);

// The signature file's content; none, with the reason in `error`, when it is not one (a
// legacy "Ed" signature included).
std::optional<Signature> parseSignature(std::string_view text, std::string& error);

// "timestamp:" and "file:" are required, each name at most once; none with the reason in
// `error` otherwise.
std::optional<TrustedComment> parseTrustedComment(std::string_view text, std::string& error);

// Checks the document's signature and the global signature with `key` (whose id the caller
// has matched). False with the reason in `error` when either fails.
bool verify(const PublicKey& key, const Signature& signature, std::string_view document,
            std::string& error);

// The key id as minisign prints it: 16 upper-case hex digits of the id read as a
// little-endian number.
std::string keyIdText(const KeyId& id);

// BLAKE2b-512 of the data (64 bytes); empty when the library refuses.
std::vector<unsigned char> blake2b512(std::string_view data);

}  // namespace Launcher::Minisign
