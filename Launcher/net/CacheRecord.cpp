/*
 * Reads and writes the packed little-endian record byte by byte, so the layout does not depend on
 * the host's byte order or struct padding. parse checks the marker bytes and version before taking
 * any field.
 */
#include "net/CacheRecord.h"

namespace Launcher {

namespace {

constexpr unsigned char kMagic0 = 0xDA;
constexpr unsigned char kMagic1 = 0xCF;
constexpr unsigned kVersion = 1;

unsigned byteAt(const std::string& bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

}  // namespace

CacheRecord CacheRecord::parse(const std::string& stored) {
    std::string bytes = stored;
    // Padding keeps every header index in range: a short or empty input reads as zeros, fails the
    // marker test and yields a fresh record.
    if (bytes.size() < kMinimumSize) {
        bytes.resize(kMinimumSize, '\0');
    }
    CacheRecord record;
    if (byteAt(bytes, 0) != kMagic0 || byteAt(bytes, 1) != kMagic1 ||
        (byteAt(bytes, 2) | byteAt(bytes, 3) << 8) != kVersion) {
        return record;
    }
    std::uint64_t time = 0;
    // Bytes 8 to 15 are taken least significant first: 00 10 5E 5F 00 00 00 00 gives 0x5F5E1000.
    for (std::size_t i = 0; i < 8; ++i) {
        time |= static_cast<std::uint64_t>(byteAt(bytes, 8 + i)) << (8 * i);
    }
    record.lastModified = static_cast<std::int64_t>(time);
    // The path ends at the first NUL after the header, or at the input's end when there is none.
    const std::size_t end = bytes.find('\0', kHeaderSize);
    record.remotePath =
        bytes.substr(kHeaderSize, end == std::string::npos ? std::string::npos : end - kHeaderSize);
    return record;
}

std::string CacheRecord::serialize() const {
    std::string bytes;
    bytes.reserve(kHeaderSize + remotePath.size() + 1);
    bytes.push_back(static_cast<char>(kMagic0));
    bytes.push_back(static_cast<char>(kMagic1));
    bytes.push_back(static_cast<char>(kVersion & 0xFF));
    bytes.push_back(static_cast<char>(kVersion >> 8));
    bytes.append(4, '\0');
    const auto time = static_cast<std::uint64_t>(lastModified);
    for (std::size_t i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<char>((time >> (8 * i)) & 0xFF));
    }
    bytes.append(remotePath);
    bytes.push_back('\0');
    return bytes;
}

}  // namespace Launcher
