#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include "util/SmartPtr.h"

// Owners of the SDL objects the splash window holds, each released with its own call.
namespace Launcher {

using SurfaceHandle = _Util::_TSmartPtr<SDL_Surface>;
using FontHandle = _Util::_TSmartPtr<TTF_Font>;
using CursorHandle = _Util::_TSmartPtr<SDL_Cursor>;
using WindowHandle = _Util::_TSmartPtr<SDL_Window>;

inline SurfaceHandle ownSurface(SDL_Surface* surface) {
    return SurfaceHandle(surface, &SDL_FreeSurface);
}

inline FontHandle ownFont(TTF_Font* font) {
    return FontHandle(font, &TTF_CloseFont);
}

inline CursorHandle ownCursor(SDL_Cursor* cursor) {
    return CursorHandle(cursor, &SDL_FreeCursor);
}

inline WindowHandle ownWindow(SDL_Window* window) {
    return WindowHandle(window, &SDL_DestroyWindow);
}

}  // namespace Launcher
