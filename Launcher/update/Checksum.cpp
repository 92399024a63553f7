/*
 * Parses expected checksums and computes MD5, SHA-1 or SHA-256 digests through OpenSSL's EVP
 * interface. parseChecksum returns lower-case hex, so it compares directly with the lower-case
 * digits finishHex produces. StreamDigest wraps one EVP context: reset starts it, update and
 * updateFromFile feed it, and finishHex ends it. A failure at any step sets failed_, which turns
 * later feeding into no-ops and makes finishHex return an empty string. fileDigestHex hashes a
 * whole file in 64 KiB blocks.
 */
#include "update/Checksum.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "fs/FileSystem.h"
#include "util/AsciiText.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

struct NamedAlgorithm {
    const char* name;
    DigestAlgorithm algorithm;
};

// Matched without regard to case, so "SHA-256" and "sha256" both name SHA-256.
constexpr NamedAlgorithm kPrefixes[] = {
    {"sha256", DigestAlgorithm::Sha256}, {"sha-256", DigestAlgorithm::Sha256},
    {"sha1", DigestAlgorithm::Sha1},     {"sha-1", DigestAlgorithm::Sha1},
    {"md5", DigestAlgorithm::Md5},
};

// Two hex digits per digest byte: 16, 20 and 32 bytes.
std::size_t hexLength(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return 32;
        case DigestAlgorithm::Sha1:
            return 40;
        case DigestAlgorithm::Sha256:
            return 64;
    }
    return 0;
}

// The three lengths differ, so a length names at most one algorithm: 40 digits give SHA-1, and 50
// give nothing.
std::optional<DigestAlgorithm> algorithmOfLength(std::size_t length) {
    for (const DigestAlgorithm algorithm :
         {DigestAlgorithm::Md5, DigestAlgorithm::Sha1, DigestAlgorithm::Sha256}) {
        if (hexLength(algorithm) == length) {
            return algorithm;
        }
    }
    return std::nullopt;
}

const EVP_MD* evpDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return EVP_md5();
        case DigestAlgorithm::Sha1:
            return EVP_sha1();
        case DigestAlgorithm::Sha256:
            return EVP_sha256();
    }
    return nullptr;
}

// The digits in lower case; none when a character is not a hexadecimal digit.
std::optional<std::string> lowerHex(std::string_view digits) {
    std::string hex;
    hex.reserve(digits.size());
    for (const char c : digits) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            hex += c;
        } else if (c >= 'A' && c <= 'F') {
            hex += asciiLower(c);
        } else {
            return std::nullopt;
        }
    }
    return hex;
}

}  // namespace

std::optional<ExpectedDigest> parseChecksum(std::string_view text) {
    text = trim(text, " \t\r\n");
    std::optional<DigestAlgorithm> named;
    const auto colon = text.find(':');
    // Only the first colon splits. A prefix not in the table rejects the whole text instead of
    // being read as digits.
    if (colon != std::string_view::npos) {
        const std::string prefix(text.substr(0, colon));
        for (const NamedAlgorithm& candidate : kPrefixes) {
            if (CompareNoCase(prefix.c_str(), candidate.name) == 0) {
                named = candidate.algorithm;
            }
        }
        if (!named) {
            return std::nullopt;
        }
        text.remove_prefix(colon + 1);
    }
    // The length alone picks the algorithm, and a prefix must agree with it: "md5:" followed by 64
    // digits is rejected.
    const std::optional<DigestAlgorithm> bySize = algorithmOfLength(text.size());
    if (!bySize || (named && *named != *bySize)) {
        return std::nullopt;
    }
    std::optional<std::string> hex = lowerHex(text);
    if (!hex) {
        return std::nullopt;
    }
    return ExpectedDigest{*bySize, std::move(*hex)};
}

const char* digestAlgorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::Md5:
            return "md5";
        case DigestAlgorithm::Sha1:
            return "sha1";
        case DigestAlgorithm::Sha256:
            return "sha256";
    }
    return "";
}

// When EVP_MD_CTX_new fails, context_ is null and reset marks the digest failed, so every later
// call does nothing.
StreamDigest::StreamDigest(DigestAlgorithm algorithm)
    : algorithm_(algorithm), context_(EVP_MD_CTX_new()) {
    reset();
}

StreamDigest::~StreamDigest() {
    EVP_MD_CTX_free(context_);
}

// Also how a digest is used again after finishHex has spent its context.
void StreamDigest::reset() {
    size_ = 0;
    failed_ =
        context_ == nullptr || EVP_DigestInit_ex(context_, evpDigest(algorithm_), nullptr) != 1;
}

void StreamDigest::update(const void* data, std::size_t size) {
    // Zero-length updates are skipped, which covers a fread that returned nothing at end of file.
    if (failed_ || size == 0) {
        return;
    }
    failed_ = EVP_DigestUpdate(context_, data, size) != 1;
    size_ += size;
}

// Hashes exactly the first `length` bytes. For 100000 it reads 65536 and then 34464; a file
// shorter than that marks the digest failed, so no hex comes out.
void StreamDigest::updateFromFile(const std::wstring& path, std::uint64_t length) {
    const _Util::FilePtr file(path, "rb");
    if (!file) {
        failed_ = true;
        return;
    }
    std::vector<unsigned char> block(kReadBlock);
    while (length != 0 && !failed_) {
        const std::size_t want =
            length < block.size() ? static_cast<std::size_t>(length) : block.size();
        const std::size_t got = std::fread(block.data(), 1, want, file.get());
        update(block.data(), got);
        // The bytes of a short read are still hashed before the digest is marked failed, which
        // ends the loop.
        if (got != want) {
            failed_ = true;
        }
        length -= got;
    }
}

std::string StreamDigest::finishHex() {
    // EVP_MAX_MD_SIZE holds the output of any of the three algorithms.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) {
        failed_ = true;
        return {};
    }
    // The context is spent: nothing may be added before the next reset.
    failed_ = true;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2u);
    // High nibble first, so byte 0x3A becomes "3a".
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::string fileDigestHex(const std::wstring& path, DigestAlgorithm algorithm) {
    const _Util::FilePtr file(path, "rb");
    if (!file) {
        return {};
    }
    StreamDigest digest(algorithm);
    std::vector<unsigned char> block(kReadBlock);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        digest.update(block.data(), got);
        // A short block means end of file or an error; ferror below tells the two apart. An empty
        // file reads 0 bytes at once and gives the digest of empty input.
        if (got < block.size()) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return {};
    }
    return digest.finishHex();
}

}  // namespace Launcher
