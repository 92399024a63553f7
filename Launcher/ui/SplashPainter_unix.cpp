#include "ui/SplashPainter_unix.h"

#include <cstdlib>

#include "ui/SdlHandles_unix.h"
#include "ui/SplashColours.h"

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

// A line between two corners of a square, drawn with a square pen kCrossPen pixels wide
// centred on each point of the line.
void drawDiagonal(SDL_Surface* target, int x0, int y0, int x1, int y1, Uint32 colour) {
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
    SDL_Rect where{state.textLeft(rendered->w), state.textRect.top, rendered->w, rendered->h};
    SDL_BlitSurface(rendered.get(), nullptr, target, &where);
}

void drawBar(SDL_Surface* target, const SplashState& state) {
    const SplashPlacement& bar = state.progressPlacement;
    SDL_Rect whole{bar.x, bar.y, bar.width, bar.height};
    SDL_FillRect(target, &whole, mapped(target, SplashColours::kBarBackground));
    const long long filled =
        static_cast<long long>(bar.width) * state.progressPosition / SplashState::kProgressRange;
    if (filled > 0) {
        SDL_Rect done{bar.x, bar.y, static_cast<int>(filled), bar.height};
        SDL_FillRect(target, &done, mapped(target, SplashColours::kBar));
    }
}

}  // namespace

void paintSplash(const SplashState& state, SDL_Surface* background, TTF_Font* font,
                 SDL_Surface* target) {
    SDL_FillRect(target, nullptr, mapped(target, kWindow));
    if (background != nullptr) {
        // Copied as it is: a picture with an alpha channel is not blended with the colour.
        SDL_SetSurfaceBlendMode(background, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(background, nullptr, target, nullptr);
    }
    drawCross(target, state.cancelRect);
    drawText(target, state, font);
    // The bar lies over everything else, as a control on the window would.
    drawBar(target, state);
}

}  // namespace Launcher
