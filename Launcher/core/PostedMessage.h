#pragma once

#include <cstdint>

namespace Launcher {

// The four messages the worker and the other background threads post to the window. The
// numbers are the same on every target (WM_USER + 0x1001..0x1004).
enum PostedMessage : std::uint32_t {
    kMsgProgress = 0x0400 + 0x1001,         // fraction 0.0..1.0 as the bits of a 32-bit float
    kMsgResult = 0x0400 + 0x1002,           // the final RESULT_CODE
    kMsgClose = 0x0400 + 0x1003,            // destroy the window
    kMsgReloadBackground = 0x0400 + 0x1004  // a new background picture was stored
};

}  // namespace Launcher
