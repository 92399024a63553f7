/*
 * Answers straight from the deployment setting, fixed when the launcher is built.
 */
#include "update/AutomaticRepair.h"

#include "deploy/DeploymentSettings.h"

namespace Launcher {

bool automaticRepairEnabled() {
    return Deployment::kAutomaticRepair;
}

}  // namespace Launcher
