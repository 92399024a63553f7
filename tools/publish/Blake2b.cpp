/*
 * Computes BLAKE2b by passing the message through compress one 128-byte block at a time, carrying
 * the eight-word state h and a running byte count. compress loads the block as sixteen
 * little-endian words and builds a sixteen-word working vector from h and kIv. It folds in the
 * count and the last-block flag, runs twelve rounds of the mix step, then folds both halves back
 * into h. The digest is the first digestSize bytes of h, read little-endian.
 */
#include "Blake2b.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Publish {

namespace {

// Starts the state h and also fills the upper half of every working vector.
constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Row r gives the order in which the message words feed round r; the twelve rows make twelve
// rounds, the last two repeating the first two.
constexpr unsigned char kSigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                          {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                          {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                          {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                          {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                          {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                          {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                          {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                          {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                          {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                          {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

constexpr std::size_t kBlockSize = 128;

// The only shift amounts used are 32, 24, 16 and 63, so the shift by 64 - n never reaches the
// undefined width of 64.
std::uint64_t rotr(std::uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Little-endian: p[7] is shifted in first and ends most significant, so the bytes 01 00 00 00 00
// 00 00 00 give 1.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

void compress(std::array<std::uint64_t, 8>& h, const unsigned char* block, std::uint64_t counter,
              bool last) {
    std::uint64_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load64(block + 8 * i);
    }
    std::uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = kIv[i];
    }
    // Only the low word of the byte count is folded in, which covers every input shorter than 2^64
    // bytes.
    v[12] ^= counter;
    if (last) {
        // Inverting v[14] marks the final block, so a last block never compresses the same as an
        // identical inner block.
        v[14] = ~v[14];
    }
    const auto mix = [&v](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 32);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 24);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 63);
    };
    for (const auto& s : kSigma) {
        // The first four mixes work on the columns of the 4x4 vector and the next four on its
        // diagonals.
        mix(0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) {
        // Both halves of the working vector are folded into the state, and h carries into the next
        // block.
        h[i] ^= v[i] ^ v[i + 8];
    }
}

}  // namespace

std::vector<unsigned char> blake2b(const unsigned char* data, std::size_t size,
                                   std::size_t digestSize) {
    if (digestSize == 0 || digestSize > 64) {
        throw std::invalid_argument("BLAKE2b digest size must be 1 to 64 bytes");
    }
    std::array<std::uint64_t, 8> h = kIv;
    // Parameter block: digest length, no key, fanout 1, depth 1.
    h[0] ^= 0x01010000ULL ^ digestSize;

    std::uint64_t counter = 0;
    // Every block but the last is compressed as it comes; the last (possibly empty or
    // partial) is zero-padded and flagged.
    while (size > kBlockSize) {
        counter += kBlockSize;
        compress(h, data, counter, false);
        data += kBlockSize;
        size -= kBlockSize;
    }
    unsigned char block[kBlockSize] = {};
    if (size != 0) {
        std::memcpy(block, data, size);
    }
    counter += size;
    compress(h, block, counter, true);

    std::vector<unsigned char> digest(digestSize);
    for (std::size_t i = 0; i < digestSize; ++i) {
        // Byte i is byte i % 8 of word i / 8; for example i = 9 takes bits 8 to 15 of h[1].
        digest[i] = static_cast<unsigned char>(h[i / 8] >> (8 * (i % 8)));
    }
    return digest;
}

}  // namespace Publish
