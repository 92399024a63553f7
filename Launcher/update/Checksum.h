#pragma once

#include <optional>
#include <string>
#include <string_view>

// Digests of downloaded payloads, so a damaged or foreign file is never applied to an
// installation. The manifest's "checksum" text names the expected digest.
namespace Launcher {

enum class DigestAlgorithm { Md5, Sha1, Sha256 };

// The digest a manifest promises for a file.
struct ExpectedDigest {
    DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
    // Lower-case hexadecimal digits.
    std::string hex;
};

// The expected digest of a checksum text: 64 hex digits are SHA-256, 40 SHA-1, 32 MD5 (any
// letter case), optionally preceded by the algorithm's name and a colon ("sha256:",
// "sha-256:", "sha1:", "sha-1:", "md5:", any letter case), which must then agree with the
// length. Surrounding blanks are ignored. None for an empty text or any other form.
std::optional<ExpectedDigest> parseChecksum(std::string_view text);

// "sha256", "sha1" or "md5".
const char* digestAlgorithmName(DigestAlgorithm algorithm);

// The lower-case hexadecimal digest of the file's content, read in blocks (the file is never
// held in memory whole); "" when the file cannot be read.
std::string fileDigestHex(const std::wstring& path, DigestAlgorithm algorithm);

}  // namespace Launcher
