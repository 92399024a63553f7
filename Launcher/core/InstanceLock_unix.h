#pragma once

#include <string>

// Where the Linux single-instance lock lives: a lock file named after the single-instance name
// and the launcher folder, in a folder of the user's own.
namespace Launcher {

// The lock file of the single-instance name for this launcher folder; "" when the user has no
// folder fit for it.
std::string instanceLockPath();
std::string instanceLockPath(const std::string& launcherFolder);

// Where the user's lock files live, whatever the environment says: the system's runtime
// folder of the user (/run/user/<uid>), else /tmp/<name>-<uid>, else the home folder of the
// password database; each only when it is a real folder of the user's that no one else can
// write. "" when none is.
std::string instanceLockFolder();

}  // namespace Launcher
