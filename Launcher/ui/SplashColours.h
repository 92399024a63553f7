#pragma once

#include <cstdint>

namespace Launcher {

// A colour of the splash window, 8 bits a channel.
struct SplashColour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

// The colours every splash window draws with, whatever paints it.
namespace SplashColours {
inline constexpr SplashColour kBarBackground{65, 65, 65};
inline constexpr SplashColour kBar{255, 67, 67};
inline constexpr SplashColour kText{255, 96, 96};
inline constexpr SplashColour kCross{255, 255, 255};
// An error shown in the window: black on white, readable over any picture.
inline constexpr SplashColour kNoticePanel{255, 255, 255};
inline constexpr SplashColour kNoticeText{0, 0, 0};
}  // namespace SplashColours

}  // namespace Launcher
