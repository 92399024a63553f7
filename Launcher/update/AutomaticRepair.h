#pragma once

namespace Launcher {

// Whether a start repairs the game files its stamps find changed: the deployment's
// DEPLOY_AUTO_REPAIR (on unless a deployment turns it off, for games whose players modify
// files on purpose). Defined alone in its own source file, so that a program linking the
// launcher's library may bring its own answer. Any thread.
bool automaticRepairEnabled();

}  // namespace Launcher
