#include "ReleaseZip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Publish {

namespace {

// "Version made by": Unix host in the high byte, so readers take the high 16 bits of the
// external attributes as the file mode.
constexpr uLong kMadeOnUnix = (3 << 8) | 30;

struct PendingEntry {
    std::string name;
    std::filesystem::path source;
};

// Files move into the archive in blocks of this size: memory stays the same whatever the size
// of the release's files.
constexpr std::size_t kBlockSize = 1024 * 1024;

// Writes the regular file at `path` into the archive's open entry, block by block.
bool writeFileData(zipFile archive, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<char> block(kBlockSize);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<unsigned>(in.gcount());
        if (got != 0 && zipWriteInFileInZip(archive, block.data(), got) != ZIP_OK) {
            return false;
        }
    }
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return true;
}

void addEntry(zipFile archive, const PendingEntry& entry) {
    struct stat status {};
    if (lstat(entry.source.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + entry.source.string());
    }
    // A link's data is its target text; a file's data is streamed from the disk.
    std::string linkTarget;
    std::string name = entry.name;
    if (S_ISLNK(status.st_mode)) {
        linkTarget = std::filesystem::read_symlink(entry.source).string();
    } else if (S_ISDIR(status.st_mode)) {
        name += '/';
    } else if (!S_ISREG(status.st_mode)) {
        throw std::runtime_error(entry.source.string() + " is neither file, folder nor link");
    }

    zip_fileinfo info{};
    std::tm local{};
    localtime_r(&status.st_mtime, &local);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.external_fa = static_cast<uLong>(status.st_mode & 0177777) << 16;
    const int method = S_ISREG(status.st_mode) ? Z_DEFLATED : 0;
    // Every entry carries zip64 sizes, so files and archives of 4 GiB and more are whole.
    const bool ok =
        zipOpenNewFileInZip4_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                method, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, 0, 1) == ZIP_OK &&
        (S_ISREG(status.st_mode)
             ? writeFileData(archive, entry.source)
             : linkTarget.empty() ||
                   zipWriteInFileInZip(archive, linkTarget.data(),
                                       static_cast<unsigned>(linkTarget.size())) == ZIP_OK) &&
        zipCloseFileInZip(archive) == ZIP_OK;
    if (!ok) {
        throw std::runtime_error("cannot add " + name + " to the archive");
    }
}

}  // namespace

void writeReleaseZip(const std::filesystem::path& release, const std::filesystem::path& archive) {
    std::vector<PendingEntry> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(release);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        entries.push_back({it->path().lexically_relative(release).generic_string(), it->path()});
    }
    // A stable order makes two publications of the same folder produce the same listing.
    std::sort(entries.begin(), entries.end(),
              [](const PendingEntry& a, const PendingEntry& b) { return a.name < b.name; });

    std::filesystem::create_directories(archive.parent_path());
    zipFile file = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + archive.string());
    }
    try {
        for (const PendingEntry& entry : entries) {
            addEntry(file, entry);
        }
    } catch (...) {
        zipClose(file, nullptr);
        std::filesystem::remove(archive);
        throw;
    }
    if (zipClose(file, nullptr) != ZIP_OK) {
        throw std::runtime_error("cannot finish " + archive.string());
    }
}

}  // namespace Publish
