/*
 * Checks a zip archive entry by entry without writing anything. Each directory entry's info and
 * full UTF-8 name are read, the entry is classed as file, folder or link, and it is passed to one
 * ArchivePolicy, which remembers the links made so far. A link's data is read right away and
 * judged as its target. The first refusal or minizip error queues an "unzipError" event and ends
 * the walk with a result code. Only a walk that reaches the end of the list fills the summary from
 * the policy's counts.
 */
#include "patch/ArchiveValidation.h"

#include <string_view>

#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "patch/ArchiveFile.h"
#include "patch/ArchivePolicy.h"
#include "patch/UnzipCodeName.h"
#include "patch/ZipHost.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Most entry names fit; a longer one is read again in full.
constexpr std::size_t kNameBufferSize = 1024;

// The current entry's data, up to `limit` bytes; the checksum is compared when all was read.
RESULT_CODE readSmallEntry(unzFile archive, std::size_t limit, std::string& data, int& zipCode) {
    zipCode = unzOpenCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    // One byte more than the limit, so that filling the buffer proves the entry is too long: with
    // limit 4096 the buffer holds 4097, and 4097 bytes read fail the size check.
    data.assign(limit + 1, '\0');
    std::size_t size = 0;
    for (;;) {
        const int read = unzReadCurrentFile(archive, data.data() + size,
                                            static_cast<unsigned>(data.size() - size));
        if (read < 0) {
            zipCode = read;
            unzCloseCurrentFile(archive);
            Log("unzReadCurrentFile ret %d", read);
            return FAIL_TO_READ_ZIP_ITEM;
        }
        size += static_cast<std::size_t>(read);
        // Stops at the end of the data (a read of 0) or when the buffer is full, so at most limit
        // + 1 bytes are ever read.
        if (read == 0 || size == data.size()) {
            break;
        }
    }
    data.resize(size);
    // Data that ends before the size the directory gives is damaged; its checksum is only
    // compared when all of it was read.
    if (size <= limit && unzeof(archive) != 1) {
        zipCode = UNZ_BADZIPFILE;
        unzCloseCurrentFile(archive);
        return FAIL_TO_READ_ZIP_ITEM;
    }
    // Too long for a link: the entry is closed without a checksum verdict.
    if (size > limit) {
        unzCloseCurrentFile(archive);
        return FAIL_TO_UNZIP;
    }
    // The close is where minizip compares the checksum, so its code decides success.
    zipCode = unzCloseCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzCloseCurrentFile ret %d", zipCode);
        return FAIL_TO_READ_ZIP_ITEM;
    }
    return SUCCESS;
}

// Returns `result` unchanged so callers can return it directly. A policy refusal passes UNZ_OK,
// and the event then carries no minizip code name.
RESULT_CODE refuseEntry(int zipCode, RESULT_CODE result, const std::string& name) {
    Log("[validateArchive] refused entry : %s", name.c_str());
    enQueue(Events::unzipError(zipCode != UNZ_OK ? unzCodeName(zipCode) : nullptr, name.c_str(),
                               resultCodeName(result), "validateArchive"));
    return result;
}

}  // namespace

unzFile openArchiveForReading(const std::wstring& archivePath) {
    // Zero-initialised so that members the fill leaves unset are null.
    zlib_filefunc64_def functions{};
    fillArchiveFileFunctions(functions);
    unzFile archive = unzOpen2_64(archivePath.c_str(), &functions);
    unz_global_info64 globalInfo{};
    // Reading the global information checks that the directory can be found. On failure the handle
    // is closed, so the caller either owns an open archive or nothing.
    if (archive != nullptr && unzGetGlobalInfo64(archive, &globalInfo) != UNZ_OK) {
        unzClose(archive);
        archive = nullptr;
    }
    return archive;
}

ZipEntryType zipEntryTypeOf(const unz_file_info64& info, const std::string& name) {
    const ZipHost& host = zipHostFor(static_cast<std::uint32_t>(info.version));
    const auto attributes = static_cast<std::uint32_t>(info.external_fa);
    // Link is tested before folder, so a link whose name ends in a separator is still a link.
    if (host.isSymlinkEntry(attributes)) {
        return ZipEntryType::link;
    }
    if (host.isDirectoryEntry(attributes) || (!name.empty() && isPathSeparator(name.back()))) {
        return ZipEntryType::folder;
    }
    return ZipEntryType::file;
}

int readEntryInfo(unzFile archive, unz_file_info64& info, std::string& name) {
    // A first read into 1024 bytes. A 1500-byte name reports size_filename 1500 and is read again
    // into exactly 1500.
    name.assign(kNameBufferSize, '\0');
    int code = unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()),
                                       nullptr, 0, nullptr, 0);
    if (code == UNZ_OK && info.size_filename > name.size()) {
        name.assign(info.size_filename, '\0');
        code = unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()),
                                       nullptr, 0, nullptr, 0);
    }
    // On failure the name is emptied before conversion, so a refusal names no garbage.
    name.resize(code == UNZ_OK ? info.size_filename : 0);
    name = entryNameText(name, static_cast<std::uint32_t>(info.flag));
    return code;
}

RESULT_CODE validateOpenArchive(unzFile archive, const std::wstring& archivePath,
                                ArchiveSummary& summary) {
    // A fresh policy per call: links of one archive never affect another.
    ArchivePolicy policy;
    std::string name;
    std::string target;
    int zipCode = unzGoToFirstFile(archive);
    if (zipCode != UNZ_OK) {
        enQueue(Events::unzipError(unzCodeName(zipCode), WideToUtf8(archivePath).c_str(),
                                   resultCodeName(FAIL_TO_UNZIP), "unzGoToFirstFile"));
        return FAIL_TO_UNZIP;
    }
    while (zipCode == UNZ_OK) {
        unz_file_info64 info{};
        zipCode = readEntryInfo(archive, info, name);
        if (zipCode != UNZ_OK) {
            return refuseEntry(zipCode, FAIL_TO_UNZIP, name);
        }
        const ZipEntryType type = zipEntryTypeOf(info, name);
        if (!policy.admitEntry(name, type, info.uncompressed_size)) {
            return refuseEntry(UNZ_OK, FAIL_TO_UNZIP, name);
        }
        // The link's data is read before moving on, because admitLinkTarget judges the link
        // admitted last.
        if (type == ZipEntryType::link) {
            const RESULT_CODE read =
                readSmallEntry(archive, ArchivePolicy::kMaxLinkTargetSize, target, zipCode);
            if (read != SUCCESS) {
                return refuseEntry(zipCode, read, name);
            }
            if (!policy.admitLinkTarget(name, target)) {
                Log("[validateArchive] link target out of the folder : %s -> %s", name.c_str(),
                    target.c_str());
                return refuseEntry(UNZ_OK, FAIL_TO_UNZIP, name);
            }
        }
        // Also overwrites the code left by readSmallEntry.
        zipCode = unzGoToNextFile(archive);
    }
    // Only the end of the list means the whole directory was read; any other code is a read error.
    if (zipCode != UNZ_END_OF_LIST_OF_FILE) {
        enQueue(Events::unzipError(unzCodeName(zipCode), WideToUtf8(archivePath).c_str(),
                                   resultCodeName(FAIL_TO_UNZIP), "unzGoToNextFile"));
        return FAIL_TO_UNZIP;
    }
    // The summary is written only here, so a failed validation leaves it untouched.
    summary.entryCount = policy.entryCount();
    summary.uncompressedBytes = policy.contentBytes();
    return SUCCESS;
}

RESULT_CODE validateArchive(const std::wstring& archivePath, ArchiveSummary& summary) {
    unzFile archive = openArchiveForReading(archivePath);
    if (archive == nullptr) {
        enQueue(Events::unzipOpenFail(archivePath, fileSizeOrZero(archivePath)));
        return FAIL_TO_OPEN_ZIP_FILE;
    }
    const RESULT_CODE result = validateOpenArchive(archive, archivePath, summary);
    // Closed on every path once opened, whatever the result.
    unzClose(archive);
    return result;
}

}  // namespace Launcher
