#include "Sha256.h"

// The SHA-256 functions, unlike EVP, need none of libcrypto's algorithm providers: the library
// links only the digest itself and loads in a fraction of the time, at every launcher start.
// OpenSSL 3 keeps them, marked deprecated in favour of EVP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "ExaPatchApply.h"
#include "PatchError.h"

namespace expapply {

Sha256::Sha256() : state_(std::make_unique<SHA256_CTX>()) {
    if (SHA256_Init(state_.get()) != 1) {
        throw PatchError(EXAPATCH_INTERNAL_ERROR, "SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    if (size != 0 && SHA256_Update(state_.get(), data, size) != 1) {
        throw PatchError(EXAPATCH_INTERNAL_ERROR, "SHA-256 update failed");
    }
}

Digest Sha256::finish() {
    Digest digest{};
    if (SHA256_Final(digest.data(), state_.get()) != 1) {
        throw PatchError(EXAPATCH_INTERNAL_ERROR, "SHA-256 final failed");
    }
    return digest;
}

Digest sha256Of(const void* data, size_t size) {
    Sha256 hash;
    hash.update(data, size);
    return hash.finish();
}

std::string toHex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace expapply
