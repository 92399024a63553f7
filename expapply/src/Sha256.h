#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct SHA256state_st;

namespace expapply {

using Digest = std::array<uint8_t, 32>;

// Incremental SHA-256 (OpenSSL's SHA-256 functions): the digest every old and new file is
// checked against.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    // The digest of everything given so far; the object is not used afterwards.
    Digest finish();

private:
    std::unique_ptr<SHA256state_st> state_;
};

Digest sha256Of(const void* data, size_t size);

std::string toHex(const Digest& digest);

}  // namespace expapply
