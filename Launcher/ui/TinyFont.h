#pragma once

#include <array>
#include <cstdint>

namespace Launcher {

// A 5 x 7 pixel font for printable ASCII, kept in the program so text can be drawn on a
// machine with no font installed at all.
namespace TinyFont {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// One blank column and one blank row between neighbours.
inline constexpr int kAdvance = kGlyphWidth + 1;
inline constexpr int kLineHeight = kGlyphHeight + 1;

// Seven rows, top first; bit 4 of a row is its leftmost pixel. Characters outside printable
// ASCII (including every byte of a multi-byte UTF-8 sequence) give the question mark.
const std::array<std::uint8_t, kGlyphHeight>& glyph(char c);

}  // namespace TinyFont

}  // namespace Launcher
