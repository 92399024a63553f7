#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include "ui/SplashState.h"

namespace Launcher {

// Draws the whole window as `state` describes it into `target`, a surface of the state's
// size: the background picture unscaled at the origin (or white, the usual window colour,
// when there is none), the cancel cross, the text in `font` (none without a font) and the progress
// bar. Every pixel is drawn, so the target can go to the screen in one copy.
void paintSplash(const SplashState& state, SDL_Surface* background, TTF_Font* font,
                 SDL_Surface* target);

}  // namespace Launcher
