#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include "ui/SplashState_unix.h"

namespace Launcher {

// The colours of the splash window.
struct SplashColours {
    static constexpr SDL_Color kWindow{255, 255, 255, 255};
    static constexpr SDL_Color kBarBackground{65, 65, 65, 255};
    static constexpr SDL_Color kBar{255, 67, 67, 255};
    static constexpr SDL_Color kText{255, 96, 96, 255};
    static constexpr SDL_Color kCross{255, 255, 255, 255};
};

// Draws the whole window as `state` describes it into `target`, a surface of the state's
// size: the background picture unscaled at the origin (or the window colour when there is
// none), the cancel cross, the text in `font` (none without a font) and the progress bar.
// Every pixel is drawn, so the target can go to the screen in one copy.
void paintSplash(const SplashState& state, SDL_Surface* background, TTF_Font* font,
                 SDL_Surface* target);

}  // namespace Launcher
