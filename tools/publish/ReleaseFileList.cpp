/*
 * Reads a freshly written zip archive back through minizip, keeps only its regular-file entries,
 * and works out where each entry's local header starts. It then confirms the zip local-header
 * signature at each of those offsets by reading the raw archive bytes. Finally it writes a compact
 * JSON list beside the archive with each file's path, size, digest, offset, compressed size and
 * method. The listing and the header check both run before anything is written, so a mismatch
 * throws and leaves no list behind. OpenArchive closes the minizip handle even when a throw ends
 * the directory walk.
 */
#include "ReleaseFileList.h"

#include <sys/stat.h>
#include <unzip.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "DeploymentDocument.h"
#include "FileDigest.h"

namespace Publish {

namespace {

namespace fs = std::filesystem;

// The fixed part of a local file header, before its name and extra field.
constexpr std::uint64_t kLocalHeaderSize = 30;
// checkHeaders compares against this as a std::string, which stops at the array's terminating
// null, so exactly four bytes are compared.
constexpr char kLocalHeaderSignature[] = "PK\3\4";

// One regular-file entry as the central directory records it, except headerOffset, which
// headerOffsetOfCurrent derives from where the entry's data starts.
struct ListedEntry {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t headerOffset = 0;
    std::uint64_t compressedSize = 0;
    unsigned method = 0;
};

// Closes the archive however the reading ends.
class OpenArchive {
public:
    // Throwing here means no object exists, so the destructor never calls unzClose on a null
    // handle.
    explicit OpenArchive(const fs::path& path) : file_(unzOpen64(path.c_str())) {
        if (file_ == nullptr) {
            throw std::runtime_error("cannot read back " + path.string());
        }
    }
    ~OpenArchive() { unzClose(file_); }
    // Copies are deleted so exactly one object owns and closes the handle.
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    unzFile get() const { return file_; }

private:
    unzFile file_;
};

// Names ending in '/' are folder entries, whatever their attributes say.
bool isRegularFileEntry(const unz_file_info64& info, const std::string& name) {
    if (!name.empty() && name.back() == '/') {
        return false;
    }
    // Made on Unix: the mode is in the high half of the external attributes.
    const auto mode = static_cast<mode_t>(info.external_fa >> 16);
    // Only Unix-made entries with a non-zero mode are judged by their mode: links and folders
    // written with Unix modes are dropped, while entries from other hosts, or with no mode, count
    // as regular files.
    return (info.version >> 8) != 3 || mode == 0 || S_ISREG(mode);
}

// Where the entry the archive is positioned on starts: minizip gives where its data starts,
// after the local header, its name (checked against the directory's) and its extra field.
std::uint64_t headerOffsetOfCurrent(unzFile archive, const std::string& name) {
    // Opened raw (last argument 1), so nothing is decompressed; only the data position and the
    // local extra-field size are wanted.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(archive, &method, &level, 1) != UNZ_OK) {
        throw std::runtime_error("cannot open the entry " + name + " of the written archive");
    }
    const ZPOS64_T dataStart = unzGetCurrentFileZStreamPos64(archive);
    const int extraSize = unzGetLocalExtrafield(archive, nullptr, 0);
    // The entry is closed at once, and the archive stays positioned on it for unzGoToNextFile.
    unzCloseCurrentFile(archive);
    // Example: name "bin/app" (7 bytes), a 20-byte extra field and data at 1000 give before = 30 +
    // 7 + 20 = 57, so the header starts at 943.
    const std::uint64_t before = kLocalHeaderSize + name.size() + static_cast<unsigned>(extraSize);
    // A negative size is minizip's error value; data starting before the header's own length means
    // the local header does not fit.
    if (extraSize < 0 || dataStart < before) {
        throw std::runtime_error("the entry " + name + " of the written archive is malformed");
    }
    return dataStart - before;
}

std::vector<ListedEntry> regularEntries(const fs::path& archivePath) {
    const OpenArchive archive(archivePath);
    std::vector<ListedEntry> entries;
    for (int status = unzGoToFirstFile(archive.get()); status == UNZ_OK;
         status = unzGoToNextFile(archive.get())) {
        unz_file_info64 info{};
        // A zip name length is a 16-bit field, so 65536 bytes holds any name.
        std::vector<char> name(65536);
        if (unzGetCurrentFileInfo64(archive.get(), &info, name.data(),
                                    static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            throw std::runtime_error("cannot read the directory of " + archivePath.string());
        }
        ListedEntry entry;
        // The name is taken by its recorded length rather than up to a terminating null.
        entry.path.assign(name.data(), info.size_filename);
        if (!isRegularFileEntry(info, entry.path)) {
            continue;
        }
        entry.size = info.uncompressed_size;
        entry.compressedSize = info.compressed_size;
        entry.method = static_cast<unsigned>(info.compression_method);
        // Must run while the walk is positioned on this entry.
        entry.headerOffset = headerOffsetOfCurrent(archive.get(), entry.path);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The offsets are what a launcher will ask a server for: each must land on a local header.
void checkHeaders(const fs::path& archivePath, const std::vector<ListedEntry>& entries) {
    std::ifstream in(archivePath, std::ios::binary);
    char signature[4] = {};
    for (const ListedEntry& entry : entries) {
        // After a failed seek or read the stream stays failed, so the first bad offset throws.
        in.seekg(static_cast<std::streamoff>(entry.headerOffset));
        if (!in.read(signature, 4) || std::string(signature, 4) != kLocalHeaderSignature) {
            throw std::runtime_error("the entry " + entry.path + " of " + archivePath.string() +
                                     " has no local header at its offset");
        }
    }
}

// The stop flag is never set, so the whole file is digested; the 1 MiB buffer is reused for
// reading.
std::string sha256Of(const fs::path& file) {
    std::vector<std::uint8_t> buffer(1 << 20);
    const std::atomic<bool> stop{false};
    return expapply::toHex(expapply::digestOfFile(file, buffer, {}, stop));
}

}  // namespace

void writeReleaseFileList(const fs::path& release, const fs::path& archive,
                          const std::string& version) {
    // The archive is listed and its header offsets checked before any JSON is built.
    const std::vector<ListedEntry> entries = regularEntries(archive);
    checkHeaders(archive, entries);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.String(version.c_str());
    writer.Key("archive");
    // Only the bare file name is written, since the list sits beside the archive.
    writer.String(archive.filename().c_str());
    writer.Key("archive_size");
    writer.Uint64(fs::file_size(archive));
    writer.Key("files");
    writer.StartArray();
    for (const ListedEntry& entry : entries) {
        // The entry's path, in zip form, is joined onto the release folder to find the file that
        // was archived.
        const fs::path source = release / fs::path(entry.path);
        // The digest is of the folder's file; it must be the file the archive took.
        if (!fs::is_regular_file(source) || fs::file_size(source) != entry.size) {
            throw std::runtime_error(source.string() + " changed while it was published");
        }
        writer.StartObject();
        writer.Key("path");
        // The explicit length keeps the whole name even if it holds a null byte.
        writer.String(entry.path.c_str(), static_cast<rapidjson::SizeType>(entry.path.size()));
        writer.Key("size");
        writer.Uint64(entry.size);
        writer.Key("sha256");
        writer.String(sha256Of(source).c_str());
        writer.Key("offset");
        writer.Uint64(entry.headerOffset);
        writer.Key("compressed_size");
        writer.Uint64(entry.compressedSize);
        writer.Key("method");
        writer.Uint(entry.method);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    fs::path list = archive;
    // For example, "full.zip" becomes "full.zip.files.json".
    list += kFileListSuffix;
    writeTextFile(list, std::string(buffer.GetString(), buffer.GetSize()) + "\n");
}

}  // namespace Publish
