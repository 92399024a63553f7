#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/ResultCode.h"

namespace Launcher {

// Reads the whole zip archive without writing anything, so that a folder that has to be
// emptied before the archive fits can be trusted to receive it: the archive opens, every
// entry is one the extraction accepts (the same `validateOpenArchive`), and every entry's
// data reads to its end with a matching checksum. `fits` is asked with the declared content
// size (the sum of the entries' uncompressed sizes: extraction writes no more) once the
// directory is judged and before any data is read; its refusal is the result. Other failures
// have the results extraction gives (FAIL_TO_OPEN_ZIP_FILE, FAIL_TO_UNZIP,
// FAIL_TO_OPEN_ZIP_ITEM, FAIL_TO_READ_ZIP_ITEM, USERCANCELED) and raise the same events.
// Blocks; update worker thread.
RESULT_CODE checkArchive(const std::wstring& archivePath,
                         const std::function<RESULT_CODE(std::uint64_t contentBytes)>& fits);

// Room extraction keeps free beyond the archive's content.
inline constexpr std::uint64_t kExtractionSpaceMargin = 104857600;

}  // namespace Launcher
