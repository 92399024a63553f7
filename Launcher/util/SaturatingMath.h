#pragma once

#include <cstdint>

// Sums of sizes and times that come from outside (an archive, a patch, a signature): a damaged
// or hostile value must not wrap a sum around to something small. Header-only; the patch
// library shares it. Any thread.

// a + b, or UINT64_MAX where the sum does not fit.
constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
