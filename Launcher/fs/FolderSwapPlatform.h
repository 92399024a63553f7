#pragma once

#include <system_error>

// How the platform's file system answers a refused rename, for the folder swap.
namespace Launcher {

// A refusal that may go away in a moment: on Windows a file opened briefly by a scanner, an
// indexer or a crash reporter. Nothing on Linux: a refused rename stays refused.
bool isTransientRenameRefusal(const std::error_code& error);

// The source and the destination lie on different volumes: only a copy gets there.
bool isCrossVolumeRefusal(const std::error_code& error);

}  // namespace Launcher
