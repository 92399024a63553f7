#pragma once

#include <cstddef>
#include <string>

// The cipher and text encoding of the stored device ticket (OpenSSL's EVP interface).
namespace Launcher {

enum class CipherMode { ECB = 0, CBC = 1 };

// AES over `input` with a 16-, 24- or 32-byte key (AES-128, -192 or -256) and PKCS#7
// padding; `iv` (16 bytes) is used in CBC mode. The output bytes, or "" on any failure: a
// key of another length, a wrong padding when decrypting, a cipher error.
std::string AesCrypt(CipherMode mode, const std::string& key, const std::string& iv,
                     const std::string& input, bool encrypt);

// Standard Base64 with "=" padding and no line breaks; 4 * ceil(n / 3) characters. Logs
// "Whoops, encode predicted %d but we got %d" when the encoder disagrees with that length.
std::string Base64Encode(const std::string& bytes);

// Decodes a text whose length is a multiple of four: three bytes per four characters, one
// less per trailing "=". "" for an empty text, another length or a character outside the
// alphabet.
std::string Base64Decode(const std::string& text);

}  // namespace Launcher
