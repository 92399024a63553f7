#pragma once

namespace Launcher {

// Fits the C library's thread defaults to how the launcher uses threads: a few dozen short
// ones (a transfer, a lookup, a warm-up each), many of them alive at once, on machines with
// few cores. Call it first thing in `main`, before any thread starts; a default the library
// refuses stays as it was.
void fitThreadResources();

}  // namespace Launcher
