#include "crypto/WarmUp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>

namespace Launcher::Crypto {

void warmUp() {
    // A fetch builds the table of every algorithm of its kind: one of each kind is enough.
    // Signature checks come first in a start, then the identifiers.
    EVP_MD_free(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
    EVP_KEYMGMT_free(EVP_KEYMGMT_fetch(nullptr, "ED25519", nullptr));
    EVP_SIGNATURE_free(EVP_SIGNATURE_fetch(nullptr, "ED25519", nullptr));
    EVP_CIPHER_free(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr));
    // The generator shared by every thread is seeded on its first use.
    unsigned char ignored = 0;
    RAND_bytes(&ignored, 1);
}

void keepTablesAtExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

bool randomBytes(unsigned char* bytes, std::size_t size) {
    return size <= static_cast<std::size_t>(INT32_MAX) &&
           RAND_bytes(bytes, static_cast<int>(size)) == 1;
}

}  // namespace Launcher::Crypto
