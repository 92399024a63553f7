#include "patch/Unzip.h"

#include <unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "patch/ArchiveFile.h"
#include "patch/ArchivePolicy.h"
#include "patch/ArchiveValidation.h"
#include "patch/UnzipCodeName.h"
#include "patch/UnzipEntryGuard.h"
#include "patch/ZipHost.h"
#include "patch/ZipHostFileSystem.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Platform.h"
#include "util/RunHost.h"
#include "util/SaturatingMath.h"
#include "util/SmartPtr.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Room kept free beyond the archive's content, for the temporary names and everything else
// the update writes.
constexpr std::uint64_t kFreeSpaceMargin = 104857600;
// Data moves from the archive to the file in blocks of up to this size; each block is also one
// progress step and one chance to notice a cancel (a few milliseconds of work each).
constexpr unsigned kBlockSize = 1024 * 1024;
// Output buffering: few, large writes to the disk.
constexpr std::size_t kOutputBufferSize = 64 * 1024;

constexpr char kNativeSeparator = static_cast<char>(Platform::kPathSeparator);

// The open archive; closed when the owner ends.
using _Unzip = _Util::TSmartPtr<void, _Util::ReleaseWith<&unzClose>>;

// The archive's current entry, open for reading; closed when the owner ends.
class _UnzipItem {
public:
    explicit _UnzipItem(unzFile archive) : archive(archive) {}

    // Closes the entry after all of its data was read, with minizip's verdict on it: the
    // checksum of the data is only compared here.
    int closeAfterFullRead() { return unzCloseCurrentFile(archive.release()); }

private:
    _Util::TSmartPtr<void, _Util::ReleaseWith<&unzCloseCurrentFile>> archive;
};

RESULT_CODE reportUnzipError(int zipCode, RESULT_CODE result, const char* entryName,
                             const char* api) {
    if (result == SUCCESS || result == USERCANCELED) {
        return result;
    }
    enQueue(Events::unzipError(zipCode != UNZ_OK ? unzCodeName(zipCode) : nullptr, entryName,
                               resultCodeName(result), api));
    return result;
}

RESULT_CODE reportUnzipArchiveError(int zipCode, const std::wstring& archivePath, const char* api) {
    enQueue(Events::unzipError(zipCode != UNZ_OK ? unzCodeName(zipCode) : nullptr,
                               WideToUtf8(archivePath).c_str(), resultCodeName(FAIL_TO_UNZIP),
                               api));
    return FAIL_TO_UNZIP;
}

// A failed operation on the output file, as a file error (log line and "FileError").
void reportOutputError(const char* where, const std::wstring& path, int error) {
    const std::error_code code(error != 0 ? error : EIO, std::generic_category());
    reportFsError(where, std::filesystem::filesystem_error(where, nativePath(path), code));
}

void setEntryFileTime(const std::wstring& path, const unz_file_info64& info) {
    std::tm calendar{};
    calendar.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    calendar.tm_min = static_cast<int>(info.tmu_date.tm_min);
    calendar.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    calendar.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    calendar.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    const int year = static_cast<int>(info.tmu_date.tm_year);
    calendar.tm_year = year > 1900 ? year - 1900 : year;
    calendar.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&calendar);
    if (seconds != static_cast<std::time_t>(-1)) {
        setPathTimes(path, static_cast<std::int64_t>(seconds));
    }
}

// Posts the share of the current entry written so far to the run, when there is one.
class EntryProgress {
public:
    explicit EntryProgress(std::uint64_t entrySize) : entrySize_(entrySize) {}

    void operator()(std::uint64_t written) const {
        RunHost* host = RunHost::current();
        if (host != nullptr && entrySize_ != 0) {
            host->postProgress(
                static_cast<float>(static_cast<double>(written) / static_cast<double>(entrySize_)));
        }
    }

private:
    std::uint64_t entrySize_;
};

// Streams the current entry's data to `sink` (bytes, count) -> RESULT_CODE, 0 to go on.
template <typename Sink>
RESULT_CODE readCurrentEntry(unzFile archive, std::vector<char>& block, int& zipCode, Sink&& sink) {
    zipCode = unzOpenCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    _UnzipItem item(archive);
    if (isCancelRequested()) {
        return USERCANCELED;
    }
    block.resize(kBlockSize);
    for (;;) {
        const int read = unzReadCurrentFile(archive, block.data(), kBlockSize);
        if (read < 0) {
            zipCode = read;
            Log("unzReadCurrentFile ret %d", read);
            return FAIL_TO_READ_ZIP_ITEM;
        }
        if (read == 0) {
            // A stream that ends before the size the directory gives, or data whose checksum
            // differs, is damaged: it must not replace a good file.
            zipCode = unzeof(archive) == 1 ? item.closeAfterFullRead() : UNZ_BADZIPFILE;
            if (zipCode != UNZ_OK) {
                Log("unzCloseCurrentFile ret %d", zipCode);
                return FAIL_TO_READ_ZIP_ITEM;
            }
            return SUCCESS;
        }
        const RESULT_CODE sinkResult = sink(block.data(), static_cast<std::size_t>(read));
        if (sinkResult != SUCCESS) {
            return sinkResult;
        }
        if (isCancelRequested()) {
            return USERCANCELED;
        }
    }
}

// What one extraction keeps from entry to entry.
struct Extraction {
    unzFile archive;
    UnzipEntryGuard guard;
    // The target folder in UTF-8 with a trailing separator; entry paths start with it.
    std::string prefix;
    // The data block, allocated once.
    std::vector<char> block;
    // The folder most recently made sure of: consecutive entries usually share it.
    std::wstring lastParent;
};

// Writes the output of one regular file entry and closes it; the result of the whole write.
RESULT_CODE writeEntryData(Extraction& run, std::FILE* stream, const std::wstring& path,
                           int& zipCode, const EntryProgress& progress) {
    // Declared first: the stream uses it until it is closed.
    std::vector<char> buffer(kOutputBufferSize);
    _Util::FilePtr output(stream, true);
    std::setvbuf(output.get(), buffer.data(), _IOFBF, buffer.size());
    std::uint64_t written = 0;
    RESULT_CODE result = readCurrentEntry(
        run.archive, run.block, zipCode, [&](const char* bytes, std::size_t count) {
            if (std::fwrite(bytes, 1, count, output.get()) != count) {
                const std::error_code error(errno != 0 ? errno : EIO, std::generic_category());
                Log("[_unZipCurrentFile] fs.write exception!! %s", error.message().c_str());
                return FAIL_TO_WRITE_FILE;
            }
            written += count;
            progress(written);
            return SUCCESS;
        });
    // Data still buffered reaches the disk only now: a failure here (a full disk) leaves a
    // short file, which must not be taken for the entry.
    errno = 0;
    if (std::fflush(output.get()) != 0) {
        reportOutputError("ofstream.flush", path, errno);
        result = result == SUCCESS ? FAIL_TO_WRITE_FILE : result;
    }
    errno = 0;
    if (!output.close()) {
        reportOutputError("ofstream.close", path, errno);
        result = result == SUCCESS ? FAIL_TO_WRITE_FILE : result;
    }
    return result;
}

// Opens the temporary file beside `destination`: its first ".tmp" name when that is free (the
// usual case, without probing), otherwise the first free one.
std::FILE* openTemporary(const std::wstring& destination, std::wstring& temporary) {
    temporary = destination + L".tmp00";
    errno = 0;
    if (std::FILE* stream = openNewFile(temporary)) {
        return stream;
    }
    if (errno != EEXIST) {
        return nullptr;
    }
    temporary = uniquePath(destination, L".tmp");
    if (tooShortToTouch(temporary)) {
        temporary.clear();
        return nullptr;
    }
    errno = 0;
    return openFile(temporary, "wb");
}

// Extracts the current entry as a regular file at `destination`: written under a free
// ".tmp" name beside it, given the entry's time and permissions, then moved into place.
// `destinationFree` says nothing was at the destination a moment ago.
RESULT_CODE _unZipCurrentFile(Extraction& run, const unz_file_info64& info,
                              const std::wstring& destination, bool destinationFree, int& zipCode,
                              const EntryProgress& progress) {
    zipCode = UNZ_OK;
    std::wstring temporary;
    std::FILE* stream = openTemporary(destination, temporary);
    if (stream == nullptr) {
        if (temporary.empty()) {
            return FAIL_TO_PREPARE_TMP_FILE;
        }
        reportOutputError("ofstream.open", temporary, errno);
        return FAIL_TO_OPEN_FILE;
    }
    RESULT_CODE result = writeEntryData(run, stream, temporary, zipCode, progress);
    if (result == SUCCESS) {
        setEntryFileTime(temporary, info);
        setPathPermissions(
            temporary, extractedPermissions(static_cast<std::uint32_t>(info.version),
                                            static_cast<std::uint32_t>(info.external_fa), false));
        // Nothing to release at a free destination: one rename. Anything else (something
        // appeared, a file in use) takes the full route.
        std::error_code renameError;
        if (destinationFree) {
            std::filesystem::rename(nativePath(temporary), nativePath(destination), renameError);
        }
        if (destinationFree && !renameError) {
            return SUCCESS;
        }
        result = moveIntoPlace(temporary, destination);
        if (result == SUCCESS) {
            return SUCCESS;
        }
    }
    removeFile(temporary);
    return result;
}

// Extracts the current entry as a symbolic link at `destination`; its data is the link's
// target, which must point inside the target folder.
RESULT_CODE _unZipCurrentLink(Extraction& run, const unz_file_info64& info,
                              const std::wstring& destination, int& zipCode,
                              const EntryProgress& progress) {
    std::string target;
    std::uint64_t received = 0;
    RESULT_CODE result = readCurrentEntry(
        run.archive, run.block, zipCode, [&](const char* bytes, std::size_t count) {
            if (target.size() + count > ArchivePolicy::kMaxLinkTargetSize) {
                return FAIL_TO_UNZIP;
            }
            target.append(bytes, count);
            received += count;
            progress(received);
            return SUCCESS;
        });
    if (result != SUCCESS) {
        return result;
    }
    if (!run.guard.isSafeLinkTarget(destination, target)) {
        Log("[_unZipCurrentLink] link target out of the folder : %s -> %s",
            WideToUtf8(destination).c_str(), target.c_str());
        return FAIL_TO_UNZIP;
    }
    // A link or file left by an earlier extraction would make the new link fail to appear.
    removeFile(destination);
    createSymlink(Utf8ToWide(target), destination);
    setEntryFileTime(destination, info);
    return SUCCESS;
}

// The entry's path below the target: the name's separators become native ones.
std::string entryPathText(const std::string& prefix, const std::string& name) {
    std::string path = prefix;
    path.reserve(prefix.size() + name.size());
    for (char c : name) {
        path.push_back(isPathSeparator(c) ? kNativeSeparator : c);
    }
    return path;
}

// Extracts the entry the archive is positioned on.
RESULT_CODE extractEntry(Extraction& run, const unz_file_info64& info, const std::string& name) {
    const ZipEntryType type = zipEntryTypeOf(info, name);
    const bool isFolder = type == ZipEntryType::folder;
    const auto attributes = static_cast<std::uint32_t>(info.external_fa);

    const std::wstring entryPath = Utf8ToWide(entryPathText(run.prefix, name));
    if (!ArchivePolicy::isAcceptableName(name, isFolder) || !run.guard.isInsideTarget(entryPath)) {
        Log("[unzipArchive] refused entry outside the folder : %s", name.c_str());
        return reportUnzipError(UNZ_OK, FAIL_TO_UNZIP, name.c_str(), "_unZipCurrentFile");
    }

    if (isFolder) {
        if (createDirectories(entryPath)) {
            setPathPermissions(
                entryPath,
                extractedPermissions(static_cast<std::uint32_t>(info.version), attributes, true));
        }
        setEntryFileTime(entryPath, info);
        return SUCCESS;
    }

    // One look at the destination decides what is in the way: usually nothing.
    std::error_code statusError;
    const std::filesystem::file_type existing =
        std::filesystem::symlink_status(nativePath(entryPath), statusError).type();
    if (existing == std::filesystem::file_type::directory && !removeTree(entryPath)) {
        Log("\n\t- exists directory to write file : %s", WideToUtf8(entryPath).c_str());
        return FAIL_TO_REMOVE_DIRECTORY;
    }
    const std::wstring parent = parentPath(entryPath);
    if (parent != run.lastParent) {
        createDirectories(parent);
        run.lastParent = parent;
    }

    int zipCode = UNZ_OK;
    const EntryProgress progress(info.uncompressed_size);
    const RESULT_CODE result =
        type == ZipEntryType::link
            ? _unZipCurrentLink(run, info, entryPath, zipCode, progress)
            : _unZipCurrentFile(run, info, entryPath,
                                existing == std::filesystem::file_type::not_found, zipCode,
                                progress);
    if (result != SUCCESS) {
        removeFile(entryPath);
        return reportUnzipError(zipCode, result, name.c_str(), "_unZipCurrentFile");
    }
    return SUCCESS;
}

}  // namespace

RESULT_CODE unzipArchive(const std::wstring& archivePath, const std::wstring& targetDirectory) {
    _Unzip archive(openArchiveForReading(archivePath));
    if (!archive) {
        enQueue(Events::unzipOpenFail(archivePath, fileSizeOrZero(archivePath)));
        return FAIL_TO_OPEN_ZIP_FILE;
    }

    // One pass over the directory before anything is written: an archive holding an entry
    // that would land outside the folder is refused whole, and the sizes it declares (64-bit)
    // must fit on the disk.
    ArchiveSummary summary;
    const RESULT_CODE valid = validateOpenArchive(archive.get(), archivePath, summary);
    if (valid != SUCCESS) {
        return valid;
    }
    const RESULT_CODE spaceResult = ensureFreeSpace(
        targetDirectory, saturatingAdd(summary.uncompressedBytes, kFreeSpaceMargin));
    if (spaceResult != SUCCESS) {
        return spaceResult;
    }

    const std::wstring folder = asFolderPath(targetDirectory);
    Extraction run{archive.get(), UnzipEntryGuard(folder), WideToUtf8(folder), {}, {}};

    int zipCode = unzGoToFirstFile(archive.get());
    if (zipCode != UNZ_OK) {
        return reportUnzipArchiveError(zipCode, archivePath, "unzGoToFirstFile");
    }
    std::string name;
    for (;;) {
        unz_file_info64 info{};
        zipCode = readEntryInfo(archive.get(), info, name);
        if (zipCode != UNZ_OK) {
            return reportUnzipError(zipCode, FAIL_TO_UNZIP, name.c_str(), "unzGetCurrentFileInfo");
        }
        const RESULT_CODE result = extractEntry(run, info, name);
        if (result != SUCCESS) {
            return result;
        }
        if (isCancelRequested()) {
            return USERCANCELED;
        }
        zipCode = unzGoToNextFile(archive.get());
        if (zipCode == UNZ_END_OF_LIST_OF_FILE) {
            return SUCCESS;
        }
        if (zipCode != UNZ_OK) {
            return reportUnzipArchiveError(zipCode, archivePath, "unzGoToNextFile");
        }
    }
}

}  // namespace Launcher
