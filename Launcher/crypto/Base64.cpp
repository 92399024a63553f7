/*
 * Converts bytes to standard base64 text and back. Encoding packs each group of up to three bytes
 * into a 24-bit number and writes four alphabet characters, with "=" for the positions a short
 * final group lacks. Decoding reverses this through base64Value: trailing "=" count as zero bits,
 * the extra bytes are cut off, and any text the encoder would not have written is refused.
 */
#include "crypto/Base64.h"

#include <cstdint>

namespace Launcher {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one character to its 6-bit value (0..63, in kAlphabet's order); -1 for anything else,
// including "=", blanks and line breaks, which makes the decoder refuse them.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string encodeBase64(const unsigned char* data, std::size_t size) {
    std::string text;
    // Four characters per started group of three, e.g. 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        // Bytes a short final group lacks count as zero: one byte 0x4D gives group 0x4D0000, then
        // 'T' (19) and 'Q' (16), then two "=", so "TQ==".
        const std::uint32_t group = (static_cast<std::uint32_t>(data[i]) << 16) |
                                    (left > 1 ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0) |
                                    (left > 2 ? static_cast<std::uint32_t>(data[i + 2]) : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    return text;
}

std::string encodeBase64(std::string_view bytes) {
    return encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // At most two "=" count as padding, so in "A===" the third one from the end reaches
    // base64Value and is refused; the size check keeps "" from being read.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t at = i + j;
            int value = 0;
            // Padding positions shift in zero bits, so every group still fills 24 bits; an "="
            // anywhere earlier is refused.
            if (at >= text.size() - padding) {
                value = 0;  // padding, only at the very end
            } else {
                value = base64Value(text[at]);
                if (value < 0) {
                    return std::nullopt;
                }
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        bytes.push_back(static_cast<unsigned char>(group >> 8));
        bytes.push_back(static_cast<unsigned char>(group));
    }
    // Each "=" stands for one byte the last group did not carry, so one "=" drops one byte and two
    // drop two. Empty text leaves nothing to cut.
    bytes.resize(bytes.size() - padding);
    // Bits below the last byte must be zero, so each byte string has exactly one text.
    if (padding != 0) {
        // The character before the padding carries 2 (one "=") or 4 (two "=") bits beyond the last
        // byte, and they must be zero: "TR==" would also give 0x4D, but 'R' is 17, whose low four
        // bits are 1, so it is refused.
        const int last = base64Value(text[text.size() - padding - 1]);
        if ((padding == 1 && (last & 0x03) != 0) || (padding == 2 && (last & 0x0F) != 0)) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace Launcher
