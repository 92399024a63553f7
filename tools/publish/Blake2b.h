#pragma once

#include <cstddef>
#include <vector>

namespace Publish {

// Unkeyed BLAKE2b (RFC 7693) with any digest length from 1 to 64 bytes. minisign checks its
// secret key files with the 32-byte form, which OpenSSL 3.0 does not offer (its BLAKE2b has a
// fixed 64-byte digest, and a shorter BLAKE2b is not a cut of the longer one).
std::vector<unsigned char> blake2b(const unsigned char* data, std::size_t size,
                                   std::size_t digestSize);

}  // namespace Publish
