#pragma once

#include <string>

#include "util/ResultCode.h"

namespace Launcher {

// Extracts every entry of the zip archive at `archivePath` into `targetDirectory` (a folder
// path ending with a separator; it is created when missing): folders, files (each written
// under a ".tmp" name and moved into place, with the entry's time and, on Linux, its
// permissions) and symbolic links. Entries that would land outside the target folder are
// refused. Checks the free space first, posts per-entry progress to the run and stops on a
// user cancel (`USERCANCELED`). Every failure ends the extraction; entries already
// extracted stay. Blocks; update worker thread.
RESULT_CODE unzipArchive(const std::wstring& archivePath, const std::wstring& targetDirectory);

}  // namespace Launcher
