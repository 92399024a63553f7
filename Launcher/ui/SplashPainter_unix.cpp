/*
 * Paints the SDL splash window in software into a surface the caller supplies. paintSplash fills
 * the whole target with the window colour and copies the background picture. It then draws the
 * cancel cross as two diagonals of small squares, centres the SDL_ttf-rendered text on its
 * rectangle, and lays the progress bar on top. paintNotice runs after it on the same surface: it
 * covers the middle with a plain panel and clips the error text to the panel's inner rectangle.
 * When there is no font, the inner rectangle has no width, or rendering fails, it draws the text
 * with the built-in pixel font instead.
 */
#include "ui/SplashPainter_unix.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "ui/SdlHandles_unix.h"
#include "ui/SplashColours.h"
#include "ui/TinyFont.h"

namespace Launcher {

namespace {

constexpr int kCrossPen = 2;
// Where Windows paints with the system window colour.
constexpr SplashColour kWindow{255, 255, 255};

Uint32 mapped(const SDL_Surface* target, SplashColour colour) {
    return SDL_MapRGB(target->format, colour.r, colour.g, colour.b);
}

SDL_Color sdlColour(SplashColour colour) {
    return {colour.r, colour.g, colour.b, SDL_ALPHA_OPAQUE};
}

// Edges become position and size; a rectangle whose right edge lies left of its left edge gives a
// negative width, which paintNotice checks for. With the default 416x250 layout the panel {8, 28,
// 408, 224} becomes {8, 28, 400, 196}.
SDL_Rect sdlRect(const SplashRect& edges) {
    return {edges.left, edges.top, edges.right - edges.left, edges.bottom - edges.top};
}

// A line between two corners of a square, drawn with a square pen kCrossPen pixels wide
// centred on each point of the line.
void drawDiagonal(SDL_Surface* target, int x0, int y0, int x1, int y1, Uint32 colour) {
    // Steps are counted on x alone because the line is a 45-degree diagonal; for the 10-pixel
    // cross box, i runs 0..10, so 11 squares of 2x2 are drawn, each shifted back by kCrossPen / 2.
    const int steps = std::abs(x1 - x0);
    const int dx = x1 > x0 ? 1 : -1;
    const int dy = y1 > y0 ? 1 : -1;
    for (int i = 0; i <= steps; ++i) {
        SDL_Rect dot{x0 + i * dx - kCrossPen / 2, y0 + i * dy - kCrossPen / 2, kCrossPen,
                     kCrossPen};
        SDL_FillRect(target, &dot, colour);
    }
}

void drawCross(SDL_Surface* target, const SplashRect& box) {
    const Uint32 white = mapped(target, SplashColours::kCross);
    drawDiagonal(target, box.left, box.top, box.right, box.bottom, white);
    drawDiagonal(target, box.right, box.top, box.left, box.bottom, white);
}

void drawText(SDL_Surface* target, const SplashState& state, TTF_Font* font) {
    if (state.text.empty() || font == nullptr) {
        return;
    }
    SurfaceHandle rendered = ownSurface(
        TTF_RenderUTF8_Blended(font, state.text.c_str(), sdlColour(SplashColours::kText)));
    if (!rendered) {
        return;
    }
    // textLeft centres the rendered width on textRect; the percentage's rectangle has no width, so
    // with left = right = 100 and a 30-pixel text the text starts at 85.
    SDL_Rect where{state.textLeft(rendered->w), state.textRect.top, rendered->w, rendered->h};
    SDL_BlitSurface(rendered.get(), nullptr, target, &where);
}

void drawBar(SDL_Surface* target, const SplashState& state) {
    const SplashPlacement& bar = state.progressPlacement;
    SDL_Rect whole{bar.x, bar.y, bar.width, bar.height};
    SDL_FillRect(target, &whole, mapped(target, SplashColours::kBarBackground));
    // Worked in long long so width times kProgressRange cannot overflow int; a 368-pixel bar at
    // position 500 fills 184 pixels.
    const long long filled =
        static_cast<long long>(bar.width) * state.progressPosition / SplashState::kProgressRange;
    if (filled > 0) {
        SDL_Rect done{bar.x, bar.y, static_cast<int>(filled), bar.height};
        SDL_FillRect(target, &done, mapped(target, SplashColours::kBar));
    }
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    // A trailing '\n' adds no empty line, while "a\n\nb" gives three lines with an empty middle
    // one.
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Pixel glyphs at `scale`, each line broken wherever it would pass the panel's right edge.
void drawPixelText(SDL_Surface* target, const SDL_Rect& panel, const std::string& text,
                   Uint32 colour) {
    const std::vector<std::string> lines = splitLines(text);
    std::size_t longest = 0;
    for (const std::string& line : lines) {
        longest = std::max(longest, line.size());
    }
    // Twice the size reads like the window's own text; long lines fall back to the small one.
    const int scale = static_cast<int>(longest) * TinyFont::kAdvance * 2 <= panel.w ? 2 : 1;
    // At least one character per piece, so a panel narrower than one glyph still makes progress.
    const int perLine = std::max(1, panel.w / (TinyFont::kAdvance * scale));
    int y = panel.y;
    for (const std::string& line : lines) {
        // The start == 0 test lets an empty line through once, so a blank line still moves y down
        // by one line height.
        for (std::size_t start = 0; start == 0 || start < line.size(); start += perLine) {
            const std::string piece = line.substr(start, perLine);
            for (std::size_t i = 0; i < piece.size(); ++i) {
                const auto& rows = TinyFont::glyph(piece[i]);
                const int left = panel.x + static_cast<int>(i) * TinyFont::kAdvance * scale;
                for (int row = 0; row < TinyFont::kGlyphHeight; ++row) {
                    for (int column = 0; column < TinyFont::kGlyphWidth; ++column) {
                        // Each row is a bit mask whose highest of kGlyphWidth bits is the leftmost
                        // column.
                        if ((rows[row] >> (TinyFont::kGlyphWidth - 1 - column) & 1) != 0) {
                            SDL_Rect dot{left + column * scale, y + row * scale, scale, scale};
                            SDL_FillRect(target, &dot, colour);
                        }
                    }
                }
            }
            // Nothing stops at the panel's bottom edge; lines below it are cut by the clip
            // rectangle paintNotice sets.
            y += TinyFont::kLineHeight * scale;
            if (line.empty()) {
                break;
            }
        }
    }
}

}  // namespace

void paintNotice(const SplashState& state, const std::string& text, TTF_Font* font,
                 SDL_Surface* target) {
    const SDL_Rect panel = sdlRect(state.noticePanel);
    const SDL_Rect inner = sdlRect(state.noticeTextRect);
    if (panel.w <= 0 || panel.h <= 0) {
        return;
    }
    // The panel is filled before the clip is set, because it is larger than the inner text
    // rectangle.
    SDL_FillRect(target, &panel, mapped(target, SplashColours::kNoticePanel));
    // Nothing may spill over the bar or the cross.
    SDL_SetClipRect(target, &inner);
    SurfaceHandle rendered;
    if (font != nullptr && inner.w > 0) {
        rendered = ownSurface(TTF_RenderUTF8_Blended_Wrapped(
            font, text.c_str(), sdlColour(SplashColours::kNoticeText), inner.w));
    }
    if (rendered) {
        SDL_Rect where{inner.x, inner.y, rendered->w, rendered->h};
        SDL_BlitSurface(rendered.get(), nullptr, target, &where);
    } else {
        drawPixelText(target, inner, text, mapped(target, SplashColours::kNoticeText));
    }
    // The clip is removed so that the next full paint of the target is not cut to the notice area.
    SDL_SetClipRect(target, nullptr);
}

void paintSplash(const SplashState& state, SDL_Surface* background, TTF_Font* font,
                 SDL_Surface* target) {
    // The fill comes first, so any area the picture does not cover still gets a defined colour.
    SDL_FillRect(target, nullptr, mapped(target, kWindow));
    if (background != nullptr) {
        // Copied as it is: a picture with an alpha channel is not blended with the colour.
        SDL_SetSurfaceBlendMode(background, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(background, nullptr, target, nullptr);
    }
    // The cross and the text go over the picture, and the bar is drawn last.
    drawCross(target, state.cancelRect);
    drawText(target, state, font);
    // The bar lies over everything else, as a control on the window would.
    drawBar(target, state);
}

}  // namespace Launcher
