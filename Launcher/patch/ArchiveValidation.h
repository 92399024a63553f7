#pragma once

#include <unzip.h>

#include <cstdint>
#include <string>

#include "patch/ArchivePolicy.h"

#include "util/ResultCode.h"

namespace Launcher {

// What the directory of a zip archive declares.
struct ArchiveSummary {
    std::uint64_t entryCount = 0;
    // The sum of the entries' uncompressed sizes, 64-bit (the most it can say is 2^64 - 1).
    std::uint64_t uncompressedBytes = 0;
};

// Opens the zip archive at `archivePath` and checks, without writing anything, that every one
// of its entries is one `ArchivePolicy` admits: it can be extracted into a folder and stays
// inside it, also through the links the archive makes. Reads the directory and the data of
// link entries only. Fills `summary` on `SUCCESS`.
//
// Results: `SUCCESS`; `FAIL_TO_OPEN_ZIP_FILE` (archive missing, truncated or not a zip; event
// "unzip.openfail"); `FAIL_TO_UNZIP` (unreadable directory, or a refused entry; event
// "unzipError"); `FAIL_TO_OPEN_ZIP_ITEM` or `FAIL_TO_READ_ZIP_ITEM` (a link's data is damaged;
// event "unzipError"). Blocks; any thread.
RESULT_CODE validateArchive(const std::wstring& archivePath, ArchiveSummary& summary);

// The same checks on an archive already open with `openArchiveForReading`; the archive's
// current entry is left anywhere. `archivePath` names it in events.
RESULT_CODE validateOpenArchive(unzFile archive, const std::wstring& archivePath,
                                ArchiveSummary& summary);

// Opens an archive with the file functions of ArchiveFile.h and reads its global information;
// null (nothing left open) when either fails.
unzFile openArchiveForReading(const std::wstring& archivePath);

// How an entry is extracted: a link by its host's attributes; a folder by its attributes or,
// as some writers mark folders, by a trailing separator of its name; a file otherwise.
ZipEntryType zipEntryTypeOf(const unz_file_info64& info, const std::string& name);

// The current entry's information and its whole name as UTF-8 (`entryNameText`).
int readEntryInfo(unzFile archive, unz_file_info64& info, std::string& name);

}  // namespace Launcher
