#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

#include "ui/SplashWindow_unix.h"
#include "unit/ui/ScriptedRun.h"
#include "unit/ui/TestPicture.h"

// What the Linux splash window tests share: the scripted run around a real SplashWindow,
// the BMP pictures, and pixel reading.
namespace SplashTest {

using FakeSplashRun = ScriptedRun<Launcher::SplashWindow>;

// The one window of this process (user-interface thread).
inline SDL_Window* theWindow() {
    for (Uint32 id = 1; id < 4096; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id)) {
            return window;
        }
    }
    return nullptr;
}

inline Rgb pixelAt(SDL_Surface* surface, int x, int y) {
    SDL_LockSurface(surface);
    const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
    Uint32 value = 0;
    std::memcpy(&value, row + x * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
    SDL_UnlockSurface(surface);
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return {r, g, b};
}

// Text drawn in the window's percentage colour over the test backgrounds: strongly red.
inline bool isTextPixel(const Rgb& colour) {
    return colour.r > 150 && colour.r > colour.b + 60;
}

// The left and right ends of the text-coloured pixels within the rows [top, bottom);
// {-1, -1} when there are none.
inline std::pair<int, int> textSpan(SDL_Surface* surface, int top, int bottom) {
    int first = -1;
    int last = -1;
    for (int y = std::max(top, 0); y < std::min(bottom, surface->h); ++y) {
        for (int x = 0; x < surface->w; ++x) {
            if (isTextPixel(pixelAt(surface, x, y))) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

}  // namespace SplashTest
