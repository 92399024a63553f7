#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// OpenSSL's digest context (EVP_MD_CTX), kept out of this header.
struct evp_md_ctx_st;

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

// A digest computed piece by piece, as the bytes come.
class StreamDigest {
public:
    explicit StreamDigest(DigestAlgorithm algorithm);
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Starts afresh, as if no byte had been added.
    void reset();
    void update(const void* data, std::size_t size);
    // Adds the first `length` bytes of the file, read in blocks.
    void updateFromFile(const std::wstring& path, std::uint64_t length);
    // The bytes added since the last reset.
    std::uint64_t size() const { return size_; }
    // The lower-case hexadecimal digest of the bytes added; "" when a step failed (a file
    // that could not be read, or the digest library refusing). Ends the digest: `reset` before
    // adding more.
    std::string finishHex();

private:
    DigestAlgorithm algorithm_;
    ::evp_md_ctx_st* context_ = nullptr;
    std::uint64_t size_ = 0;
    bool failed_ = false;
};

// The lower-case hexadecimal digest of the file's content, read in blocks (the file is never
// held in memory whole); "" when the file cannot be read.
std::string fileDigestHex(const std::wstring& path, DigestAlgorithm algorithm);

}  // namespace Launcher
