#pragma once

#include <cstddef>
#include <string>

// The cipher of the stored device ticket (OpenSSL's EVP interface); its text form is
// crypto/Base64.
namespace Launcher {

enum class CipherMode { ECB = 0, CBC = 1 };

// AES over `input` with a 16-, 24- or 32-byte key (AES-128, -192 or -256) and PKCS#7
// padding; `iv` (16 bytes) is used in CBC mode. The output bytes, or "" on any failure: a
// key of another length, a wrong padding when decrypting, a cipher error.
std::string AesCrypt(CipherMode mode, const std::string& key, const std::string& iv,
                     const std::string& input, bool encrypt);

}  // namespace Launcher
