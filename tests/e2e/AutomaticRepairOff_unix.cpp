#include "update/AutomaticRepair.h"

// The launcher as a deployment with DEPLOY_AUTO_REPAIR OFF builds it: this definition takes
// the place of the library's, whose object is then not linked.
namespace Launcher {

bool automaticRepairEnabled() {
    return false;
}

}  // namespace Launcher
