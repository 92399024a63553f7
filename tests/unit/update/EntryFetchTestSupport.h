#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/ArchiveListing.h"
#include "support/ScratchFolder.h"
#include "support/ZipArchive.h"
#include "update/EntryFetch.h"
#include "util/FileReplace.h"

// A released game for the tests of mending files from entries of its archive: the archive in
// a site folder, its file list as the publisher lists it, and an installed copy.
namespace EntryFetchSupport {

namespace fs = std::filesystem;
using Launcher::EntryFetchRequest;
using Launcher::kReplaceTemporarySuffix;
using Launcher::ReleaseFile;

inline constexpr char kArchivePath[] = "/game/game.zip";

// Bytes that deflate about as well as game data: words from a small vocabulary, or noise.
inline std::string content(std::size_t size, unsigned seed, bool compressible = true) {
    static const char* const kWords[] = {"alpha ",  "mesh ",  "texture ", "07 ",
                                         "sound\n", "level-", "zz ",      "npc "};
    std::mt19937 random(seed);
    std::string text(size + 16, '\0');
    std::size_t at = 0;
    while (at < size) {
        const std::uint32_t value = random();
        if (compressible) {
            const char* word = kWords[value % std::size(kWords)];
            for (; *word != '\0'; ++word) {
                text[at++] = *word;
            }
        } else {
            for (int shift = 0; shift < 32; shift += 8) {
                text[at++] = static_cast<char>(value >> shift);
            }
        }
    }
    text.resize(size);
    return text;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A released game: its archive on disk (as the loopback server and nginx serve it), its file
// list, and an installed copy of it.
class ReleasedGame {
public:
    explicit ReleasedGame(std::vector<ZipTest::Entry> entries) : entries_(std::move(entries)) {
        fs::create_directories(site.path() / "game");
        ZipTest::writeZip(archive(), entries_);
        bytes_ = readFile(archive());
        for (ReleaseFile& file : LauncherTest::listReleaseFiles(archive())) {
            list_[file.path] = file;
        }
        // An old time on every installed file shows whether a fetch touched it.
        for (const ZipTest::Entry& entry : entries_) {
            const fs::path file = installed.write(entry.name, entry.data);
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(48));
        }
    }

    // The usual game: neighbouring files, a large one that no small gap bridges, nested
    // folders, a stored file.
    static std::vector<ZipTest::Entry> usualEntries() {
        ZipTest::Entry readme = ZipTest::fileEntry("readme.txt", content(2000, 1));
        readme.deflate = false;
        return {readme,
                ZipTest::fileEntry("data/a.bin", content(300 * 1024, 2, false)),
                ZipTest::fileEntry("data/b.bin", content(200 * 1024, 3)),
                ZipTest::fileEntry("data/c.bin", content(100 * 1024, 4)),
                ZipTest::fileEntry("media/big.bin", content(1024 * 1024, 5, false)),
                ZipTest::fileEntry("media/sub/z.bin", content(150 * 1024, 6))};
    }

    fs::path archive() const { return site.path() / "game" / "game.zip"; }
    const std::string& archiveBytes() const { return bytes_; }
    const ReleaseFile& listed(const std::string& path) const { return list_.at(path); }
    std::vector<ReleaseFile> listedFiles(const std::vector<std::string>& paths) const {
        std::vector<ReleaseFile> files;
        for (const std::string& path : paths) {
            files.push_back(listed(path));
        }
        return files;
    }
    const std::string& data(const std::string& path) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const ZipTest::Entry& e) { return e.name == path; })
            ->data;
    }

    // One MiB-style damage: a block of the file zeroed.
    void damage(const std::string& path) const {
        std::string bytes = data(path);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 3),
                  bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), '\0');
        installed.write(path, bytes);
    }

    // Every file of the release is installed whole; those not in `changed` were not touched.
    void expectInstalledWhole(const std::vector<std::string>& changed = {}) const {
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        for (const ZipTest::Entry& entry : entries_) {
            const fs::path file = installed / entry.name;
            ASSERT_TRUE(fs::is_regular_file(file)) << entry.name;
            EXPECT_TRUE(readFile(file) == entry.data) << entry.name;
            const bool wasChanged =
                std::find(changed.begin(), changed.end(), entry.name) != changed.end();
            if (!wasChanged) {
                EXPECT_LT(fs::last_write_time(file), old) << entry.name << " was touched";
            }
        }
    }

    // No temporary file of a replacement is left anywhere in the installed folder.
    void expectNoTemporaries() const {
        for (const auto& item : fs::recursive_directory_iterator(installed.path())) {
            EXPECT_EQ(item.path().string().find(kReplaceTemporarySuffix), std::string::npos)
                << item.path();
        }
    }

    EntryFetchRequest request(const std::vector<std::string>& paths) const {
        return {kArchivePath, listedFiles(paths), installed.folderText()};
    }

    LauncherTest::ScratchFolder site{"entryfetch-site"};
    LauncherTest::ScratchFolder installed{"entryfetch-game"};

private:
    std::vector<ZipTest::Entry> entries_;
    std::string bytes_;
    std::map<std::string, ReleaseFile> list_;
};

inline std::uint64_t compressedBytes(const std::vector<ReleaseFile>& files) {
    std::uint64_t sum = 0;
    for (const ReleaseFile& file : files) {
        sum += file.compressedSize;
    }
    return sum;
}

}  // namespace EntryFetchSupport
