#pragma once

#include <ioapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace Launcher {

// minizip's 64-bit file functions for reading an archive at a wide path through a few large
// windows. minizip moves back and forth between the central directory, each entry's local
// header and its data, in small reads; on a plain stream every move is a seek and a refill.
// Here a move inside a window costs nothing and a refill is one positional read, so a
// sequential archive is read about once, in large blocks. Archives of any size (64-bit
// offsets) on both targets. Read-only: any other open mode fails.
void fillArchiveFileFunctions(zlib_filefunc64_def& functions);

// The platform's positional read of an open stream (its buffer is not used): up to `count`
// bytes at `offset`; fewer only at the end of the file; -1 on an error.
std::int64_t readFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count);

// Opens `path` for writing only if nothing is there yet (binary, close-on-exec); null with
// errno set otherwise (EEXIST when something is in the way).
std::FILE* openNewFile(const std::wstring& path);

}  // namespace Launcher
