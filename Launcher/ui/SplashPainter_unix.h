#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

#include "ui/SplashState.h"

namespace Launcher {

// Draws the whole window as `state` describes it into `target`, a surface of the state's
// size: the background picture unscaled at the origin (or white, the usual window colour,
// when there is none), the cancel cross, the text in `font` (none without a font) and the progress
// bar. Every pixel is drawn, so the target can go to the screen in one copy.
void paintSplash(const SplashState& state, SDL_Surface* background, TTF_Font* font,
                 SDL_Surface* target);

// Lays `text` (lines split at '\n') on a plain panel over the picture already in `target`,
// leaving the cancel cross and the progress bar free. Drawn in `font` when there is one,
// else in the built-in pixel font, wrapped to the panel's width either way.
void paintNotice(const SplashState& state, const std::string& text, TTF_Font* font,
                 SDL_Surface* target);

}  // namespace Launcher
