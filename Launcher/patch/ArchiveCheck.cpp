#include "patch/ArchiveCheck.h"

#include <unzip.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "fs/FileSystem.h"
#include "log/Log.h"
#include "patch/Unzip.h"
#include "patch/UnzipEntryGuard.h"
#include "patch/ZipHost.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/RunHost.h"
#include "util/SmartPtr.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr unsigned kReadBlockSize = 64 * 1024;
constexpr std::size_t kNameBufferSize = 1024;
// A link's data is its target path; anything longer is not a link the system could create.
constexpr std::size_t kMaxLinkTargetSize = 4096;
constexpr const char* kApi = "checkArchive";

class _Unzip : public _Util::_TSmartPtrEX<unzFile> {
public:
    explicit _Unzip(unzFile archive)
        : _TSmartPtrEX(archive, [](unzFile handle) { unzClose(handle); }) {}
};

voidpf ZCALLBACK openForReading(voidpf, const void* filename, int mode) {
    if (filename == nullptr ||
        (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    return openFile(std::wstring(static_cast<const wchar_t*>(filename)), "rb");
}

RESULT_CODE refuse(int zipCode, RESULT_CODE result, const std::string& entryName) {
    if (result != USERCANCELED) {
        enQueue(Events::unzipError(zipCode != UNZ_OK ? unzCodeName(zipCode) : nullptr,
                                   entryName.c_str(), resultCodeName(result), kApi));
    }
    return result;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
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

// Entry paths compared as a folder that ignores letter case would compare them.
std::string foldedKey(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        for (char c : parts[i]) {
            key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        key.push_back('/');
    }
    return key;
}

// Whether a link at the entry `linkParts` whose text is `target` stays inside the folder.
bool linkStaysInside(const std::vector<std::string>& linkParts, std::string_view target) {
    if (target.empty() || target.find('\0') != std::string_view::npos ||
        isSeparator(target.front()) || (target.size() >= 2 && target[1] == ':')) {
        return false;
    }
    std::vector<std::string> resolved(linkParts.begin(), linkParts.end() - 1);
    bool named = false;
    for (const std::string& part : componentsOf(target)) {
        if (part != "..") {
            named = true;
            resolved.push_back(part);
        } else if (named || resolved.empty()) {
            // ".." after a name could lead out through a link made later.
            return false;
        } else {
            resolved.pop_back();
        }
    }
    return true;
}

// Reads the current entry to its end; `link` receives its data when not null.
RESULT_CODE readEntry(unzFile archive, std::string* link, int& zipCode, std::uint64_t& done,
                      std::uint64_t total) {
    zipCode = unzOpenCurrentFile(archive);
    if (zipCode != UNZ_OK) {
        Log("unzOpenCurrentFile ret %d", zipCode);
        return FAIL_TO_OPEN_ZIP_ITEM;
    }
    std::vector<char> block(kReadBlockSize);
    for (;;) {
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
        if (read == 0) {
            // The checksum is compared only when the entry is closed after its last byte.
            zipCode = unzeof(archive) == 1 ? unzCloseCurrentFile(archive) : UNZ_BADZIPFILE;
            if (zipCode != UNZ_OK) {
                if (zipCode == UNZ_BADZIPFILE) {
                    unzCloseCurrentFile(archive);
                }
                Log("unzCloseCurrentFile ret %d", zipCode);
                return FAIL_TO_READ_ZIP_ITEM;
            }
            return SUCCESS;
        }
        if (link != nullptr) {
            if (link->size() + static_cast<std::size_t>(read) > kMaxLinkTargetSize) {
                unzCloseCurrentFile(archive);
                return FAIL_TO_UNZIP;
            }
            link->append(block.data(), static_cast<std::size_t>(read));
        }
        done += static_cast<std::uint64_t>(read);
        RunHost* host = RunHost::current();
        if (host != nullptr && total != 0) {
            host->postProgress(static_cast<float>(static_cast<double>(std::min(done, total)) /
                                                  static_cast<double>(total)));
        }
    }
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

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

RESULT_CODE checkArchive(const std::wstring& archivePath,
                         const std::function<RESULT_CODE(std::uint64_t contentBytes)>& fits) {
    zlib_filefunc64_def fileFunctions{};
    fill_fopen64_filefunc(&fileFunctions);
    fileFunctions.zopen64_file = &openForReading;
    _Unzip archive(unzOpen2_64(archivePath.c_str(), &fileFunctions));
    unz_global_info64 globalInfo{};
    if (!archive || unzGetGlobalInfo64(archive.get(), &globalInfo) != UNZ_OK) {
        enQueue(Events::unzipOpenFail(archivePath, fileSizeOrZero(archivePath)));
        return FAIL_TO_OPEN_ZIP_FILE;
    }

    // First the directory alone: names, kinds and sizes.
    struct Listed {
        std::string name;
        bool isFolder;
        bool isLink;
    };
    std::vector<Listed> listed;
    std::set<std::string> links;
    std::uint64_t total = 0;
    std::string name;
    int zipCode = unzGoToFirstFile(archive.get());
    while (zipCode == UNZ_OK) {
        unz_file_info64 info{};
        zipCode = readEntryInfo(archive.get(), info, name);
        if (zipCode != UNZ_OK) {
            return refuse(zipCode, FAIL_TO_UNZIP, name);
        }
        const ZipHost& host = zipHostFor(static_cast<std::uint32_t>(info.version));
        const auto attributes = static_cast<std::uint32_t>(info.external_fa);
        const bool isLink = host.isSymlinkEntry(attributes);
        const bool isFolder = !isLink && (host.isDirectoryEntry(attributes) ||
                                          (!name.empty() && isSeparator(name.back())));
        if (!UnzipEntryGuard::isSafeEntryName(name, isFolder)) {
            Log("[checkArchive] refused entry outside the folder : %s", name.c_str());
            return refuse(UNZ_OK, FAIL_TO_UNZIP, name);
        }
        if (isLink) {
            links.insert(foldedKey(componentsOf(name), componentsOf(name).size()));
        }
        listed.push_back({name, isFolder, isLink});
        total = addSaturating(total, info.uncompressed_size);
        zipCode = unzGoToNextFile(archive.get());
    }
    if (zipCode != UNZ_END_OF_LIST_OF_FILE || listed.empty()) {
        return refuse(zipCode, FAIL_TO_UNZIP, WideToUtf8(archivePath));
    }
    for (const Listed& entry : listed) {
        const std::vector<std::string> parts = componentsOf(entry.name);
        for (std::size_t count = 1; count < parts.size(); ++count) {
            if (links.count(foldedKey(parts, count)) != 0) {
                Log("[checkArchive] refused entry below a link : %s", entry.name.c_str());
                return refuse(UNZ_OK, FAIL_TO_UNZIP, entry.name);
            }
        }
    }

    const RESULT_CODE room = fits(total);
    if (room != SUCCESS) {
        return room;
    }

    // Then every entry's data, in the same order.
    std::uint64_t done = 0;
    std::size_t index = 0;
    for (zipCode = unzGoToFirstFile(archive.get()); zipCode == UNZ_OK;
         zipCode = unzGoToNextFile(archive.get()), ++index) {
        const Listed& entry = listed[index];
        if (entry.isFolder) {
            continue;
        }
        std::string target;
        const RESULT_CODE result =
            readEntry(archive.get(), entry.isLink ? &target : nullptr, zipCode, done, total);
        if (result != SUCCESS) {
            return refuse(zipCode, result, entry.name);
        }
        if (entry.isLink && !linkStaysInside(componentsOf(entry.name), target)) {
            Log("[checkArchive] link target out of the folder : %s -> %s", entry.name.c_str(),
                target.c_str());
            return refuse(UNZ_OK, FAIL_TO_UNZIP, entry.name);
        }
    }
    if (zipCode != UNZ_END_OF_LIST_OF_FILE) {
        return refuse(zipCode, FAIL_TO_UNZIP, WideToUtf8(archivePath));
    }
    return SUCCESS;
}

}  // namespace Launcher
