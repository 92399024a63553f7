#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Digits of the largest unsigned 64-bit number: no longer text is read, leading zeros or not.
inline constexpr std::size_t kMaxDecimalDigits = 20;

// An unsigned decimal number as signatures and the file of remembered signature times write
// it: 1 to kMaxDecimalDigits ASCII digits and nothing else (no sign, blank or separator;
// leading zeros allowed). Nothing when the text is empty or longer, a character is not a
// digit, or the value does not fit in 64 bits. Header-only, like util/AsciiText.h, for the
// signature library. Any thread.
inline std::optional<std::uint64_t> parseDecimal(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxDecimalDigits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}
