#pragma once

#include <windows.h>

#include <string>

#include "ui/SplashColours.h"
#include "ui/SplashState.h"

namespace Launcher {

inline COLORREF colourRef(SplashColour colour) {
    return RGB(colour.r, colour.g, colour.b);
}

// Paints the window as `state` describes it onto `target` (the window's context) in one
// copy from a memory bitmap, so nothing half-drawn is ever seen: the background picture
// unscaled at the origin (or the system window colour when there is none), the cancel
// cross, the text in `font` and, unless `notice` is empty, that text on a plain panel over
// the rest, wrapped to the panel's width (in the default GUI font without `font`). The
// progress bar is a control of its own and paints itself.
void paintSplash(HDC target, const SplashState& state, HBITMAP background, HFONT font,
                 const std::wstring& notice);

}  // namespace Launcher
