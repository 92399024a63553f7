#pragma once

// Small real zip archives for tests, written with minizip's writer: entries with the host
// system, attributes, time and compression a test chooses, on disk or as bytes to serve.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace ZipTest {

// "version made by" values: host system in the high byte, zip version 3.0 in the low one.
inline constexpr std::uint16_t kMadeOnDos = (0 << 8) | 30;
inline constexpr std::uint16_t kMadeOnUnix = (3 << 8) | 30;

inline std::uint32_t unixAttributes(std::uint32_t mode) {
    return mode << 16;
}
inline constexpr std::uint32_t kUnixFile = 0100000;
inline constexpr std::uint32_t kUnixFolder = 0040000;
inline constexpr std::uint32_t kUnixLink = 0120000;
inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosFolder = 0x10;

// A broken-down entry time as zip stores it (month 0..11, full year).
struct EntryTime {
    unsigned year = 2021, month = 2, day = 14, hour = 9, minute = 30, second = 10;

    // The same instant as the extraction computes it: local time.
    std::int64_t secondsSince1970() const {
        std::tm calendar{};
        calendar.tm_year = static_cast<int>(year) - 1900;
        calendar.tm_mon = static_cast<int>(month);
        calendar.tm_mday = static_cast<int>(day);
        calendar.tm_hour = static_cast<int>(hour);
        calendar.tm_min = static_cast<int>(minute);
        calendar.tm_sec = static_cast<int>(second);
        calendar.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&calendar));
    }
};

struct Entry {
    std::string name;
    std::string data;
    std::uint16_t madeBy = kMadeOnUnix;
    std::uint32_t attributes = unixAttributes(kUnixFile | 0644);
    EntryTime time;
    bool deflate = true;
    // Written as raw data with this uncompressed size (below 4 GiB) in the directory.
    std::optional<std::uint64_t> declaredSize;
    // The extra field of the local header (the central directory's stays empty).
    std::string localExtra;
};

inline Entry makeEntry(std::string name, std::string data, std::uint16_t madeBy,
                       std::uint32_t attributes) {
    Entry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.madeBy = madeBy;
    entry.attributes = attributes;
    return entry;
}

inline Entry fileEntry(std::string name, std::string data, std::uint32_t mode = 0644) {
    return makeEntry(std::move(name), std::move(data), kMadeOnUnix,
                     unixAttributes(kUnixFile | mode));
}

inline Entry folderEntry(std::string name, std::uint32_t mode = 0755) {
    return makeEntry(std::move(name), "", kMadeOnUnix, unixAttributes(kUnixFolder | mode));
}

inline Entry linkEntry(std::string name, std::string target) {
    return makeEntry(std::move(name), std::move(target), kMadeOnUnix,
                     unixAttributes(kUnixLink | 0777));
}

inline Entry dosEntry(std::string name, std::string data, std::uint32_t dosAttributes) {
    return makeEntry(std::move(name), std::move(data), kMadeOnDos, dosAttributes);
}

// Writes a zip archive with minizip's writer; fails the test when the writer does.
inline void writeZip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    zipFile archive = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(archive, nullptr) << path;
    for (const Entry& entry : entries) {
        zip_fileinfo info{};
        info.tmz_date.tm_year = entry.time.year;
        info.tmz_date.tm_mon = entry.time.month;
        info.tmz_date.tm_mday = entry.time.day;
        info.tmz_date.tm_hour = entry.time.hour;
        info.tmz_date.tm_min = entry.time.minute;
        info.tmz_date.tm_sec = entry.time.second;
        info.external_fa = entry.attributes;
        const bool raw = entry.declaredSize.has_value();
        const int method = (entry.deflate && !raw) ? Z_DEFLATED : 0;
        ASSERT_EQ(zipOpenNewFileInZip4_64(
                      archive, entry.name.c_str(), &info,
                      entry.localExtra.empty() ? nullptr : entry.localExtra.data(),
                      static_cast<uInt>(entry.localExtra.size()), nullptr, 0, nullptr, method,
                      Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                      Z_DEFAULT_STRATEGY, nullptr, 0, entry.madeBy, 0, 0),
                  ZIP_OK)
            << entry.name;
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(archive, entry.data.data(),
                                          static_cast<unsigned>(entry.data.size())),
                      ZIP_OK);
        }
        if (raw) {
            ASSERT_EQ(zipCloseFileInZipRaw64(archive, *entry.declaredSize, 0), ZIP_OK);
        } else {
            ASSERT_EQ(zipCloseFileInZip(archive), ZIP_OK);
        }
    }
    ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

// The bytes of an archive of `entries`, as a server serves them.
inline std::string zipBytes(const std::vector<Entry>& entries) {
    LauncherTest::ScratchFolder folder("zip");
    const std::filesystem::path archive = folder / "archive.zip";
    writeZip(archive, entries);
    std::ifstream in(archive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ZipTest
