/*
 * Lists a zip archive's files as release files, reading the central directory straight from the
 * archive's bytes and hashing each entry's content through minizip. The end-of-central-directory
 * record gives the entry count and where the directory starts; each entry then gives its method,
 * sizes, header offset and name. A zip64 extra field replaces 32-bit values written as 0xFFFFFFFF.
 * Entries with empty names, directories and Unix symbolic links are skipped. Any cut-short
 * structure, bad signature or unreadable entry throws std::runtime_error.
 */
#include "support/ArchiveListing.h"

#include <unzip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "update/Checksum.h"

namespace LauncherTest {

namespace {

// Reads `count` bytes as a little-endian number, from the highest byte down: bytes 0x34 0x12 give
// 0x1234. Throws rather than read past the end.
std::uint64_t readLittle(const std::string& bytes, std::size_t at, std::size_t count) {
    if (at + count > bytes.size()) {
        throw std::runtime_error("zip structure cut short");
    }
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Finds the entry by its exact, case-sensitive name and hashes it in 64 KiB blocks. A negative
// read result or a failed close throws.
std::string contentDigest(unzFile archive, const std::string& name) {
    if (unzLocateFile(archive, name.c_str(), 1) != UNZ_OK ||
        unzOpenCurrentFile(archive) != UNZ_OK) {
        throw std::runtime_error("cannot open entry " + name);
    }
    Launcher::StreamDigest digest(Launcher::DigestAlgorithm::Sha256);
    char block[64 * 1024];
    int got = 0;
    while ((got = unzReadCurrentFile(archive, block, sizeof(block))) > 0) {
        digest.update(block, static_cast<std::size_t>(got));
    }
    if (got < 0 || unzCloseCurrentFile(archive) != UNZ_OK) {
        throw std::runtime_error("cannot read entry " + name);
    }
    return digest.finishHex();
}

}  // namespace

std::vector<Launcher::ReleaseFile> listReleaseFiles(const std::filesystem::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind takes the last end-of-central-directory signature; the total entry count is at offset
    // 10 and the directory's offset at 16.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) {
        throw std::runtime_error("no end of central directory in " + archive.string());
    }
    const std::uint64_t count = readLittle(bytes, end + 10, 2);
    std::size_t at = static_cast<std::size_t>(readLittle(bytes, end + 16, 4));

    unzFile reader = unzOpen64(archive.string().c_str());
    if (reader == nullptr) {
        throw std::runtime_error("minizip cannot open " + archive.string());
    }
    std::vector<Launcher::ReleaseFile> files;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each central directory header starts with the signature "PK\1\2".
        if (readLittle(bytes, at, 4) != 0x02014b50) {
            unzClose(reader);
            throw std::runtime_error("bad central directory entry");
        }
        const auto madeBy = readLittle(bytes, at + 4, 2);
        Launcher::ReleaseFile file;
        file.method = static_cast<std::uint16_t>(readLittle(bytes, at + 10, 2));
        file.compressedSize = readLittle(bytes, at + 20, 4);
        file.size = readLittle(bytes, at + 24, 4);
        const std::size_t nameLength = readLittle(bytes, at + 28, 2);
        const std::size_t extraLength = readLittle(bytes, at + 30, 2);
        const std::size_t commentLength = readLittle(bytes, at + 32, 2);
        const auto attributes = readLittle(bytes, at + 38, 4);
        file.headerOffset = readLittle(bytes, at + 42, 4);
        file.path = bytes.substr(at + 46, nameLength);
        // zip64: the fields written as 0xFFFFFFFF follow in this order in the extra field.
        for (std::size_t extra = at + 46 + nameLength;
             extra + 4 <= at + 46 + nameLength + extraLength;) {
            const auto id = readLittle(bytes, extra, 2);
            const auto length = readLittle(bytes, extra + 2, 2);
            if (id == 0x0001) {
                std::size_t field = extra + 4;
                // The 64-bit values appear only for the fields that were 0xFFFFFFFF, in this
                // order, so `field` advances only past values it actually read.
                for (std::uint64_t* value :
                     {&file.size, &file.compressedSize, &file.headerOffset}) {
                    if (*value == 0xFFFFFFFF) {
                        *value = readLittle(bytes, field, 8);
                        field += 8;
                    }
                }
            }
            extra += 4 + length;
        }
        at += 46 + nameLength + extraLength + commentLength;
        // Made-by host 3 is Unix, whose file mode sits in the upper 16 bits of the external
        // attributes; type 0120000 is a symbolic link.
        const bool unixHost = (madeBy >> 8) == 3;
        const auto mode = (attributes >> 16) & 0170000;
        if (file.path.empty() || file.path.back() == '/' || (unixHost && mode == 0120000)) {
            continue;
        }
        file.sha256 = contentDigest(reader, file.path);
        files.push_back(std::move(file));
    }
    unzClose(reader);
    return files;
}

}  // namespace LauncherTest
