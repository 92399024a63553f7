/*
 * Runs AES encryption or decryption in one pass through OpenSSL's EVP cipher interface. aesCipher
 * picks the cipher from the mode and the key length; AesCrypt checks its inputs, runs update and
 * then final on one context, and returns the bytes written, or an empty string on any failure.
 */
#include "crypto/TicketCipher.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace Launcher {

namespace {

// Owner of one cipher context, so no failure path of AesCrypt leaks it.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Null for key lengths other than 16, 24 and 32, which AesCrypt turns into "".
const EVP_CIPHER* aesCipher(CipherMode mode, std::size_t keyLength) {
    const bool cbc = mode == CipherMode::CBC;
    switch (keyLength) {
        case 16:
            return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 24:
            return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 32:
            return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string AesCrypt(CipherMode mode, const std::string& key, const std::string& iv,
                     const std::string& input, bool encrypt) {
    const EVP_CIPHER* cipher = aesCipher(mode, key.size());
    if (cipher == nullptr || (mode == CipherMode::CBC && iv.size() < 16) ||
        input.size() > static_cast<std::size_t>(INT32_MAX) - 16) {
        return {};
    }
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, bytesOf(key),
                          mode == CipherMode::CBC ? bytesOf(iv) : nullptr, encrypt ? 1 : 0) != 1) {
        return {};
    }
    // One spare block, because padding adds up to 16 bytes when encrypting: a 16-byte input
    // encrypts to 32 bytes.
    std::vector<unsigned char> output(input.size() + 16);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, bytesOf(input),
                         static_cast<int>(input.size())) != 1) {
        return {};
    }
    int last = 0;
    // When decrypting, this step checks and strips the padding, so bad padding, such as from a
    // wrong key, ends here with "".
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(output.data()),
                       static_cast<std::size_t>(written + last));
}

}  // namespace Launcher
