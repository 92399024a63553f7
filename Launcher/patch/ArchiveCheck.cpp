/*
 * Checks a zip archive by reading all of it while writing nothing. The archive is opened, its
 * directory and links are judged by `validateOpenArchive`, and `fits` is asked about the declared
 * content size. Then every non-folder entry is read block by block to its end, so that minizip
 * compares its checksum when the entry is closed. The running byte count goes to the current
 * `RunHost` as a fraction of the declared total. Every failure except a user cancel goes through
 * `refuse`, which queues an unzip error event and hands the result back unchanged.
 */
#include "patch/ArchiveCheck.h"

#include <unzip.h>

#include <algorithm>
#include <vector>

#include "fs/FileSystem.h"
#include "log/Log.h"
#include "patch/ArchiveValidation.h"
#include "patch/UnzipCodeName.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/RunHost.h"
#include "util/SmartPtr.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Each entry gets a fresh buffer of this size, and minizip is asked for up to this many bytes per
// read.
constexpr unsigned kReadBlockSize = 64 * 1024;
constexpr const char* kApi = "checkArchive";

using _Unzip = _Util::TSmartPtr<void, _Util::ReleaseWith<&unzClose>>;

// The result passes through unchanged, so callers can write `return refuse(...)`. When `zipCode`
// is UNZ_OK, the failure did not come from minizip, and the event carries no code name.
RESULT_CODE refuse(int zipCode, RESULT_CODE result, const std::string& entryName) {
    if (result != USERCANCELED) {
        enQueue(Events::unzipError(zipCode != UNZ_OK ? unzCodeName(zipCode) : nullptr,
                                   entryName.c_str(), resultCodeName(result), kApi));
    }
    return result;
}

// Reads the current entry to its end, so that its checksum is compared.
RESULT_CODE readEntry(unzFile archive, int& zipCode, std::uint64_t& done, std::uint64_t total) {
    // `zipCode` is an out value: it keeps the minizip code that ended the entry, so that `refuse`
    // can name it.
    zipCode = unzOpenCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    std::vector<char> block(kReadBlockSize);
    for (;;) {
        // Cancel is checked before every block, and the entry is closed before the function
        // returns.
        if (isCancelRequested()) {
            unzCloseCurrentFile(archive);
            return USERCANCELED;
        }
        const int read = unzReadCurrentFile(archive, block.data(), kReadBlockSize);
        if (read < 0) {
            zipCode = read;
            unzCloseCurrentFile(archive);
            Log("unzReadCurrentFile ret %d", read);
            return FAIL_TO_READ_ZIP_ITEM;
        }
        // A zero-byte read counts as the end only when `unzeof` agrees; otherwise the entry is
        // treated as a bad zip.
        if (read == 0) {
            // The checksum is compared only when the entry is closed after its last byte.
            zipCode = unzeof(archive) == 1 ? unzCloseCurrentFile(archive) : UNZ_BADZIPFILE;
            if (zipCode != UNZ_OK) {
                // When `unzeof` said the data had not ended, the entry is still open, so it is
                // closed here before the failure is returned.
                if (zipCode == UNZ_BADZIPFILE) {
                    unzCloseCurrentFile(archive);
                }
                Log("unzCloseCurrentFile ret %d", zipCode);
                return FAIL_TO_READ_ZIP_ITEM;
            }
            return SUCCESS;
        }
        // `done` runs across all entries. `std::min` keeps the fraction at 1 or below when the
        // data exceeds the declared total; for example, 30 MiB read of 120 MiB posts 0.25. A total
        // of 0 posts nothing, which avoids a division by zero.
        done += static_cast<std::uint64_t>(read);
        RunHost* host = RunHost::current();
        if (host != nullptr && total != 0) {
            host->postProgress(static_cast<float>(static_cast<double>(std::min(done, total)) /
                                                  static_cast<double>(total)));
        }
    }
}

}  // namespace

RESULT_CODE checkArchive(const std::wstring& archivePath,
                         const std::function<RESULT_CODE(std::uint64_t contentBytes)>& fits) {
    _Unzip archive(openArchiveForReading(archivePath));
    if (!archive) {
        enQueue(Events::unzipOpenFail(archivePath, fileSizeOrZero(archivePath)));
        return FAIL_TO_OPEN_ZIP_FILE;
    }
    // First the directory and the links, judged as the extraction will judge them.
    ArchiveSummary summary;
    const RESULT_CODE valid = validateOpenArchive(archive.get(), archivePath, summary);
    if (valid != SUCCESS) {
        return valid;
    }
    // The room is asked about before any data is read, so an archive that will not fit costs no
    // data reading.
    const RESULT_CODE room = fits(summary.uncompressedBytes);
    if (room != SUCCESS) {
        return room;
    }

    // Then every entry's data, in the same order.
    std::uint64_t done = 0;
    std::string name;
    int zipCode = UNZ_OK;
    // After the loop, `zipCode` tells a normal end of the list apart from a failed move to the
    // next entry.
    for (zipCode = unzGoToFirstFile(archive.get()); zipCode == UNZ_OK;
         zipCode = unzGoToNextFile(archive.get())) {
        unz_file_info64 info{};
        zipCode = readEntryInfo(archive.get(), info, name);
        if (zipCode != UNZ_OK) {
            return refuse(zipCode, FAIL_TO_UNZIP, name);
        }
        // Folders have no data to check.
        if (zipEntryTypeOf(info, name) == ZipEntryType::folder) {
            continue;
        }
        const RESULT_CODE result =
            readEntry(archive.get(), zipCode, done, summary.uncompressedBytes);
        if (result != SUCCESS) {
            return refuse(zipCode, result, name);
        }
    }
    // A normal walk ends on UNZ_END_OF_LIST_OF_FILE. Any other code is a directory failure, and it
    // is reported under the archive's path because no entry name applies.
    if (zipCode != UNZ_END_OF_LIST_OF_FILE) {
        return refuse(zipCode, FAIL_TO_UNZIP, WideToUtf8(archivePath));
    }
    return SUCCESS;
}

}  // namespace Launcher
