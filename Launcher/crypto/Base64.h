#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), the one text form of
// bytes in signatures, keys and the stored device ticket. Any thread.
namespace Launcher {

// 4 * ceil(size / 3) characters.
std::string encodeBase64(const unsigned char* data, std::size_t size);
std::string encodeBase64(std::string_view bytes);

// Refuses anything but the exact form encodeBase64 writes: a length that is a multiple of
// four, only the alphabet, at most two "=" and only at the end, and zero bits below the last
// byte (so each byte string has exactly one text). Blanks and line breaks are refused too.
// "" decodes to no bytes.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);

}  // namespace Launcher
