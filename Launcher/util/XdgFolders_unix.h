#pragma once

#include <optional>
#include <string>

// Where the per-user folders of the XDG base-directory rules are, read one way by every part
// of the launcher on Linux. Each call reads the environment afresh; call it from the thread
// that owns the environment (no other thread sets variables while it runs).
namespace Launcher::Xdg {

// HOME when it is an absolute path; nothing when it is unset, empty or relative. The password
// database is not asked: a process started without a home (a service, a stripped sandbox)
// writes nothing into a folder it was not given.
std::optional<std::string> homeFolder();

// The base folder named by `variable` (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME) when
// it holds an absolute path; a relative or empty value is ignored, as the rules require.
// Otherwise homeFolder() followed by `belowHome` ("/.config", "/.local/share", "/.cache");
// nothing when there is no home folder either.
std::optional<std::string> baseFolder(const char* variable, const char* belowHome);

}  // namespace Launcher::Xdg
