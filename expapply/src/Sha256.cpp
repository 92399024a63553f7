#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

#include "ExaPatchApply.h"
#include "PatchError.h"

namespace expapply {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr) {
        throw std::bad_alloc();
    }
    if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        throw PatchError(EXAPATCH_INTERNAL_ERROR, "SHA-256 is not available");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::update(const void* data, size_t size) {
    if (size != 0 && EVP_DigestUpdate(context_, data, size) != 1) {
        throw PatchError(EXAPATCH_INTERNAL_ERROR, "SHA-256 update failed");
    }
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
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
