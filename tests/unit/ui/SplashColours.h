#pragma once

#include "unit/ui/ScriptedRun.h"

// The colours the splash window tests look for on every target: the two halves of their
// background pictures and what the window draws over them.
namespace SplashTest::Colours {

inline constexpr Rgb kLeftColour{10, 120, 200};
inline constexpr Rgb kRightColour{30, 160, 60};
// The close cross.
inline constexpr Rgb kWhite{255, 255, 255};
// The progress bar: its track and its filled part.
inline constexpr Rgb kBarBackground{65, 65, 65};
inline constexpr Rgb kBar{255, 67, 67};

}  // namespace SplashTest::Colours
