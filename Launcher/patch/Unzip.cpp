#include "patch/Unzip.h"

#include <unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "patch/UnzipEntryGuard.h"
#include "patch/ZipHost.h"
#include "patch/ZipHostFileSystem.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Platform.h"
#include "util/RunHost.h"
#include "util/SmartPtr.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Room kept free beyond the archive's content, for the temporary names and everything else
// the update writes.
constexpr std::uint64_t kFreeSpaceMargin = 104857600;
// Data moves from the archive to the file in blocks of this size; each block is also one
// progress step and one chance to notice a cancel.
constexpr unsigned kBlockSize = 1024;
// Most entry names fit; a longer one is read again in full.
constexpr std::size_t kNameBufferSize = 1024;
// Output buffering: few, large writes to the disk.
constexpr std::size_t kOutputBufferSize = 64 * 1024;
// A link's data is its target path; anything longer is not a link the system could create.
constexpr std::size_t kMaxLinkTargetSize = 4096;

constexpr char kNativeSeparator = static_cast<char>(Platform::kPathSeparator);

// The open archive; closed when the owner ends.
class _Unzip : public _Util::_TSmartPtrEX<unzFile> {
public:
    explicit _Unzip(unzFile archive)
        : _TSmartPtrEX(archive, [](unzFile handle) { unzClose(handle); }) {}
};

// The archive's current entry, open for reading; closed when the owner ends.
class _UnzipItem : public _Util::_TSmartPtrEX<unzFile> {
public:
    explicit _UnzipItem(unzFile archive)
        : _TSmartPtrEX(archive, [](unzFile handle) { unzCloseCurrentFile(handle); }) {}

    // Closes the entry after all of its data was read, with minizip's verdict on it: the
    // checksum of the data is only compared here.
    int closeAfterFullRead() { return unzCloseCurrentFile(detach()); }
};

// minizip's opener, replaced by one that takes the path as wide text.
voidpf ZCALLBACK openArchiveFile(voidpf, const void* filename, int mode) {
    if (filename == nullptr) {
        return nullptr;
    }
    const std::wstring path(static_cast<const wchar_t*>(filename));
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        return openFile(path, "rb");
    }
    if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
        return openFile(path, "r+b");
    }
    if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
        return openFile(path, "wb");
    }
    return nullptr;
}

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
RESULT_CODE readCurrentEntry(unzFile archive, int& zipCode, Sink&& sink) {
    zipCode = unzOpenCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    _UnzipItem item(archive);
    if (isCancelRequested()) {
        return USERCANCELED;
    }
    char block[kBlockSize];
    for (;;) {
        const int read = unzReadCurrentFile(archive, block, kBlockSize);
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
        const RESULT_CODE sinkResult = sink(block, static_cast<std::size_t>(read));
        if (sinkResult != SUCCESS) {
            return sinkResult;
        }
        if (isCancelRequested()) {
            return USERCANCELED;
        }
    }
}

// Writes the output of one regular file entry and closes it; the result of the whole write.
RESULT_CODE writeEntryData(unzFile archive, std::FILE* stream, const std::wstring& path,
                           int& zipCode, const EntryProgress& progress) {
    // Declared first: the stream uses it until it is closed.
    std::vector<char> buffer(kOutputBufferSize);
    _Util::FilePtr output(stream, true);
    std::setvbuf(output.get(), buffer.data(), _IOFBF, buffer.size());
    std::uint64_t written = 0;
    RESULT_CODE result =
        readCurrentEntry(archive, zipCode, [&](const char* bytes, std::size_t count) {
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

// Extracts the current entry as a regular file at `destination`: written under a free
// ".tmp" name beside it, given the entry's time and permissions, then moved into place.
RESULT_CODE _unZipCurrentFile(unzFile archive, const unz_file_info64& info,
                              const std::wstring& destination, int& zipCode,
                              const EntryProgress& progress) {
    zipCode = UNZ_OK;
    const std::wstring temporary = uniquePath(destination, L".tmp");
    if (temporary.size() < 4) {
        return FAIL_TO_PREPARE_TMP_FILE;
    }
    errno = 0;
    std::FILE* stream = openFile(temporary, "wb");
    if (stream == nullptr) {
        reportOutputError("ofstream.open", temporary, errno);
        return FAIL_TO_OPEN_FILE;
    }
    RESULT_CODE result = writeEntryData(archive, stream, temporary, zipCode, progress);
    if (result == SUCCESS) {
        setEntryFileTime(temporary, info);
        setPathPermissions(
            temporary, extractedPermissions(static_cast<std::uint32_t>(info.version),
                                            static_cast<std::uint32_t>(info.external_fa), false));
        result = moveIntoPlace(temporary, destination);
    }
    removeFile(temporary);
    return result;
}

// Extracts the current entry as a symbolic link at `destination`; its data is the link's
// target, which must point inside the target folder.
RESULT_CODE _unZipCurrentLink(unzFile archive, const unz_file_info64& info,
                              const std::wstring& destination, int& zipCode,
                              const EntryProgress& progress, UnzipEntryGuard& guard) {
    std::string target;
    std::uint64_t received = 0;
    RESULT_CODE result =
        readCurrentEntry(archive, zipCode, [&](const char* bytes, std::size_t count) {
            if (target.size() + count > kMaxLinkTargetSize) {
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
    if (!guard.isSafeLinkTarget(destination, target)) {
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

// Reads the current entry's information and its whole name.
int readEntryInfo(unzFile archive, unz_file_info64& info, std::string& name) {
    name.assign(kNameBufferSize, '\0');
    int code = unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()),
                                       nullptr, 0, nullptr, 0);
    if (code == UNZ_OK && info.size_filename > name.size()) {
        name.assign(info.size_filename, '\0');
        code = unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()),
                                       nullptr, 0, nullptr, 0);
    }
    name.resize(code == UNZ_OK ? info.size_filename : 0);
    return code;
}

// The uncompressed size of all entries; an unreadable entry ends the sum early.
std::uint64_t totalUncompressedSize(unzFile archive) {
    std::uint64_t total = 0;
    for (int code = unzGoToFirstFile(archive); code == UNZ_OK; code = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            break;
        }
        total += info.uncompressed_size;
    }
    return total;
}

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

bool endsWithSeparator(const std::string& name) {
    return !name.empty() && isPathSeparator(name.back());
}

// Extracts the entry the archive is positioned on.
RESULT_CODE extractEntry(unzFile archive, const unz_file_info64& info, const std::string& name,
                         const std::string& prefix, UnzipEntryGuard& guard) {
    const ZipHost& host = zipHostFor(static_cast<std::uint32_t>(info.version));
    const auto attributes = static_cast<std::uint32_t>(info.external_fa);
    const bool isLink = host.isSymlinkEntry(attributes);
    // Some writers mark folders only by the trailing separator of the name.
    const bool isFolder = !isLink && (host.isDirectoryEntry(attributes) || endsWithSeparator(name));

    const std::wstring entryPath = Utf8ToWide(entryPathText(prefix, name));
    if (!UnzipEntryGuard::isSafeEntryName(name, isFolder) || !guard.isInsideTarget(entryPath)) {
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

    if (isDirectory(entryPath) && !removeTree(entryPath)) {
        Log("\n\t- exists directory to write file : %s", WideToUtf8(entryPath).c_str());
        return FAIL_TO_REMOVE_DIRECTORY;
    }
    createDirectories(parentPath(entryPath));

    int zipCode = UNZ_OK;
    const EntryProgress progress(info.uncompressed_size);
    const RESULT_CODE result =
        isLink ? _unZipCurrentLink(archive, info, entryPath, zipCode, progress, guard)
               : _unZipCurrentFile(archive, info, entryPath, zipCode, progress);
    if (result != SUCCESS) {
        removeFile(entryPath);
        return reportUnzipError(zipCode, result, name.c_str(), "_unZipCurrentFile");
    }
    return SUCCESS;
}

}  // namespace

const char* unzCodeName(int code) {
    switch (code) {
        case UNZ_OK:
            return "UNZ_OK";
        case UNZ_ERRNO:
            return "UNZ_ERRNO";
        case UNZ_END_OF_LIST_OF_FILE:
            return "UNZ_END_OF_LIST_OF_FILE";
        case UNZ_PARAMERROR:
            return "UNZ_PARAMERROR";
        case UNZ_BADZIPFILE:
            return "UNZ_BADZIPFILE";
        case UNZ_INTERNALERROR:
            return "UNZ_INTERNALERROR";
        case UNZ_CRCERROR:
            return "UNZ_CRCERROR";
        default: {
            static char unknown[24];
            std::snprintf(unknown, sizeof unknown, "[%d]", code);
            return unknown;
        }
    }
}

RESULT_CODE unzipArchive(const std::wstring& archivePath, const std::wstring& targetDirectory) {
    zlib_filefunc64_def fileFunctions{};
    fill_fopen64_filefunc(&fileFunctions);
    fileFunctions.zopen64_file = &openArchiveFile;

    _Unzip archive(unzOpen2_64(archivePath.c_str(), &fileFunctions));
    unz_global_info64 globalInfo{};
    if (!archive || unzGetGlobalInfo64(archive.get(), &globalInfo) != UNZ_OK) {
        enQueue(Events::unzipOpenFail(archivePath, fileSizeOrZero(archivePath)));
        return FAIL_TO_OPEN_ZIP_FILE;
    }

    const std::uint64_t needed =
        addSaturating(totalUncompressedSize(archive.get()), kFreeSpaceMargin);
    const RESULT_CODE spaceResult = ensureFreeSpace(targetDirectory, needed);
    if (spaceResult != SUCCESS) {
        return spaceResult;
    }

    const std::wstring folder = asFolderPath(targetDirectory);
    const std::string prefix = WideToUtf8(folder);
    UnzipEntryGuard guard(folder);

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
        const RESULT_CODE result = extractEntry(archive.get(), info, name, prefix, guard);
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
