/*
 * Detects an administrator as a process whose effective user is root (user id 0).
 */
#include <unistd.h>

#include "core/ProcessLayer.h"

namespace Launcher::ProcessLayer {

bool isAdministrator() {
    return ::geteuid() == 0;
}

}  // namespace Launcher::ProcessLayer
