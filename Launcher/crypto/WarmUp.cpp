#include "crypto/WarmUp.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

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

}  // namespace Launcher::Crypto
