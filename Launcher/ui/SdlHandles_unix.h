#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include "util/SmartPtr.h"

// Owners of the SDL objects the splash window holds, each released with its own call.
namespace Launcher {

using SurfaceHandle = _Util::TSmartPtr<SDL_Surface, _Util::ReleaseWith<&SDL_FreeSurface>>;
using FontHandle = _Util::TSmartPtr<TTF_Font, _Util::ReleaseWith<&TTF_CloseFont>>;
using CursorHandle = _Util::TSmartPtr<SDL_Cursor, _Util::ReleaseWith<&SDL_FreeCursor>>;
using WindowHandle = _Util::TSmartPtr<SDL_Window, _Util::ReleaseWith<&SDL_DestroyWindow>>;

inline SurfaceHandle ownSurface(SDL_Surface* surface) {
    return SurfaceHandle(surface);
}

inline FontHandle ownFont(TTF_Font* font) {
    return FontHandle(font);
}

inline CursorHandle ownCursor(SDL_Cursor* cursor) {
    return CursorHandle(cursor);
}

inline WindowHandle ownWindow(SDL_Window* window) {
    return WindowHandle(window);
}

}  // namespace Launcher
