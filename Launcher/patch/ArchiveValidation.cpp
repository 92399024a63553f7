#include "patch/ArchiveValidation.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

#include "fs/FileSystem.h"
#include "log/Log.h"
#include "patch/ArchiveFile.h"
#include "patch/Unzip.h"
#include "patch/UnzipEntryGuard.h"
#include "patch/ZipHost.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Most entry names fit; a longer one is read again in full.
constexpr std::size_t kNameBufferSize = 1024;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The components between separators, without the empty and "." ones.
std::vector<std::string> componentsOf(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) {
            ++end;
        }
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += '/';
        text += part;
    }
    return text;
}

// The links an archive makes, followed the way the file system will follow them once they
// exist (at each use, through the links there are by then), so that no chain of links inside
// the archive leads out of the folder. Names compare ignoring ASCII case, as they do on
// Windows: on Linux that can only refuse more.
class ArchiveLinks {
public:
    // The folder components `parts` lead to from the top of the folder; false when they lead
    // out of it or through too many links.
    bool resolve(const std::vector<std::string>& parts, std::vector<std::string>& resolved,
                 int depth = 0) const {
        resolved.clear();
        for (const std::string& part : parts) {
            if (part == "..") {
                if (resolved.empty()) {
                    return false;
                }
                resolved.pop_back();
                continue;
            }
            resolved.push_back(part);
            const auto link = links_.find(lowerAscii(joined(resolved)));
            if (link == links_.end()) {
                continue;
            }
            if (depth >= kMaxLinkDepth) {
                return false;
            }
            std::vector<std::string> pointed = link->second.folder;
            pointed.insert(pointed.end(), link->second.target.begin(), link->second.target.end());
            if (!resolve(pointed, resolved, depth + 1)) {
                return false;
            }
        }
        return true;
    }

    // Records the link named `name` with the text `target`; false when the target leads out
    // of the folder or is not a relative text with ".." only at its start.
    bool add(const std::string& name, std::string_view target) {
        if (target.empty() || target.find('\0') != std::string_view::npos ||
            isSeparator(target[0]) || (target.size() >= 2 && target[1] == ':')) {
            return false;
        }
        Link link;
        link.target = componentsOf(target);
        const auto firstName = std::find_if(link.target.begin(), link.target.end(),
                                            [](const std::string& part) { return part != ".."; });
        if (std::find(firstName, link.target.end(), "..") != link.target.end()) {
            return false;
        }
        std::vector<std::string> parts = componentsOf(name);
        if (parts.empty()) {
            return false;
        }
        const std::string linkName = parts.back();
        parts.pop_back();
        if (!resolve(parts, link.folder)) {
            return false;
        }
        std::vector<std::string> location = link.folder;
        location.push_back(linkName);
        const std::string key = lowerAscii(joined(location));
        links_[key] = link;
        std::vector<std::string> pointed;
        if (!resolve(location, pointed)) {
            links_.erase(key);
            return false;
        }
        return true;
    }

private:
    // As deep as systems follow links before they give up.
    static constexpr int kMaxLinkDepth = 40;

    struct Link {
        std::vector<std::string> folder;  // where the link is, free of links
        std::vector<std::string> target;  // its text's components
    };
    std::map<std::string, Link> links_;
};

// The current entry's data, up to `limit` bytes; the checksum is compared when all was read.
RESULT_CODE readSmallEntry(unzFile archive, std::size_t limit, std::string& data, int& zipCode) {
    zipCode = unzOpenCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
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
    if (size > limit) {
        unzCloseCurrentFile(archive);
        return FAIL_TO_UNZIP;
    }
    zipCode = unzCloseCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzCloseCurrentFile ret %d", zipCode);
        return FAIL_TO_READ_ZIP_ITEM;
    }
    return SUCCESS;
}

RESULT_CODE refuseEntry(int zipCode, RESULT_CODE result, const std::string& name) {
    Log("[validateArchive] refused entry : %s", name.c_str());
    enQueue(Events::unzipError(zipCode != UNZ_OK ? unzCodeName(zipCode) : nullptr, name.c_str(),
                               resultCodeName(result), "validateArchive"));
    return result;
}

}  // namespace

unzFile openArchiveForReading(const std::wstring& archivePath) {
    zlib_filefunc64_def functions{};
    fillArchiveFileFunctions(functions);
    unzFile archive = unzOpen2_64(archivePath.c_str(), &functions);
    unz_global_info64 globalInfo{};
    if (archive != nullptr && unzGetGlobalInfo64(archive, &globalInfo) != UNZ_OK) {
        unzClose(archive);
        archive = nullptr;
    }
    return archive;
}

ZipEntryType zipEntryTypeOf(const unz_file_info64& info, const std::string& name) {
    const ZipHost& host = zipHostFor(static_cast<std::uint32_t>(info.version));
    const auto attributes = static_cast<std::uint32_t>(info.external_fa);
    if (host.isSymlinkEntry(attributes)) {
        return ZipEntryType::link;
    }
    if (host.isDirectoryEntry(attributes) || (!name.empty() && isSeparator(name.back()))) {
        return ZipEntryType::folder;
    }
    return ZipEntryType::file;
}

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

RESULT_CODE validateOpenArchive(unzFile archive, const std::wstring& archivePath,
                                ArchiveSummary& summary) {
    ArchiveSummary counted;
    ArchiveLinks links;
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
        if (!UnzipEntryGuard::isSafeEntryName(name, type == ZipEntryType::folder)) {
            return refuseEntry(UNZ_OK, FAIL_TO_UNZIP, name);
        }
        // A path through a link the archive made earlier must stay inside as well.
        std::vector<std::string> parts = componentsOf(name);
        std::vector<std::string> resolved;
        if (!links.resolve(parts, resolved)) {
            return refuseEntry(UNZ_OK, FAIL_TO_UNZIP, name);
        }
        if (type == ZipEntryType::link) {
            const RESULT_CODE read = readSmallEntry(archive, kMaxLinkTargetSize, target, zipCode);
            if (read != SUCCESS) {
                return refuseEntry(zipCode, read, name);
            }
            if (!links.add(name, target)) {
                Log("[validateArchive] link target out of the folder : %s -> %s", name.c_str(),
                    target.c_str());
                return refuseEntry(UNZ_OK, FAIL_TO_UNZIP, name);
            }
        }
        ++counted.entryCount;
        counted.uncompressedBytes =
            info.uncompressed_size >
                    std::numeric_limits<std::uint64_t>::max() - counted.uncompressedBytes
                ? std::numeric_limits<std::uint64_t>::max()
                : counted.uncompressedBytes + info.uncompressed_size;
        zipCode = unzGoToNextFile(archive);
    }
    if (zipCode != UNZ_END_OF_LIST_OF_FILE) {
        enQueue(Events::unzipError(unzCodeName(zipCode), WideToUtf8(archivePath).c_str(),
                                   resultCodeName(FAIL_TO_UNZIP), "unzGoToNextFile"));
        return FAIL_TO_UNZIP;
    }
    summary = counted;
    return SUCCESS;
}

RESULT_CODE validateArchive(const std::wstring& archivePath, ArchiveSummary& summary) {
    unzFile archive = openArchiveForReading(archivePath);
    if (archive == nullptr) {
        enQueue(Events::unzipOpenFail(archivePath, fileSizeOrZero(archivePath)));
        return FAIL_TO_OPEN_ZIP_FILE;
    }
    const RESULT_CODE result = validateOpenArchive(archive, archivePath, summary);
    unzClose(archive);
    return result;
}

}  // namespace Launcher
