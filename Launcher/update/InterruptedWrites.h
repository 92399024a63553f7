#pragma once

// What a kill in the middle of a write leaves behind: the temporary files of the launcher's
// whole-file replacements and the staged files of the patch library.
namespace Launcher {

// Removes those leftovers from the folders the launcher writes in: the launcher folder, the
// storage and configuration folders, the window resources folder, the app loader's folder
// with everything below it, and the top of the game folder, or all of it when an update of
// the game was cut short. At start-up, after the configuration is loaded and before any update.
void sweepInterruptedWrites();

}  // namespace Launcher
