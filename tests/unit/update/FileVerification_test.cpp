/*
 * Tests verifyFiles against a scratch folder built by Installed, which writes each file and
 * records its path, size and SHA-256 as a ReleaseFile in call order. The first test damages the
 * folder in several ways and expects the same result for 1, 4 and 0 threads: every listed file
 * counted, damaged and missing names in list order, and unlisted files ignored. The second test
 * expects an untouched folder, and an empty list, to be intact.
 */
#include "update/FileVerification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;

// An installed folder of many small files and a few that span several read blocks, and the
// list that describes it.
class Installed {
public:
    Installed() {
        // Many small entries, so the threaded runs below have work to spread.
        for (int i = 0; i < 150; ++i) {
            add("data/small-" + std::to_string(i) + ".bin", "small file " + std::to_string(i));
        }
        add("Über/naïve.txt", "a name outside ASCII");
        add("empty.cfg", "");
        // 2 * 1024 * 1024 + 17 = 2097169 bytes. The length is odd, so it is not a multiple of any
        // power-of-two block size, and the last read is a short one.
        std::string big(2 * 1024 * 1024 + 17, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) {
            // Each byte is the low 8 bits of (i * 31) >> 3. For example, i = 10 gives 310 >> 3 =
            // 38.
            big[i] = static_cast<char>(i * 31 >> 3);
        }
        add("big/one.pak", big);
        // One byte longer than one.pak, so the two entries differ in both size and hash.
        add("big/two.pak", big + "x");
    }

    // Creates the parent folders, writes the content and appends its expected entry; the order of
    // calls is the list order that results are compared against.
    void add(const std::string& path, const std::string& content) {
        fs::create_directories((*this / path).parent_path());
        write(path, content);
        ReleaseFile file;
        file.path = path;
        file.size = content.size();
        file.sha256 = TestSupport::sha256Hex(content);
        files.push_back(file);
    }
    // Goes through u8path so the UTF-8 test names are read as UTF-8 rather than in the native
    // narrow encoding.
    fs::path operator/(const std::string& path) const { return folder.path() / fs::u8path(path); }
    void write(const std::string& path, const std::string& content) const {
        std::ofstream(*this / path, std::ios::binary | std::ios::trunc) << content;
    }

    LauncherTest::ScratchFolder folder{"file-verification"};
    std::vector<ReleaseFile> files;
};

TEST(FileVerificationTest, NamesEveryDamagedAndMissingFileWhateverTheNumberOfThreads) {
    Installed installed;
    // The same size, another last byte: only reading to the end finds it.
    {
        std::fstream big(installed / "big/two.pak",
                         std::ios::binary | std::ios::in | std::ios::out);
        big.seekp(-1, std::ios::end);
        big.put('y');
    }
    // Cut to 3 bytes, a size mismatch that is expected among the damaged files.
    fs::resize_file(installed / "data/small-7.bin", 3);
    fs::remove(installed / "data/small-42.bin");
    fs::remove(installed / "Über/naïve.txt");
    // A folder now stands at the listed file's path; the test expects it counted as missing, not
    // damaged.
    fs::create_directories(installed / "Über/naïve.txt");
    installed.write("empty.cfg", "no longer empty");
    fs::create_directories(installed / "mods");
    // Not in the list, so it must appear in no result.
    installed.write("mods/player.mod", "not listed, not looked at");

    for (const unsigned threads : {1u, 4u, 0u}) {
        SCOPED_TRACE(threads);
        const FileVerification found =
            verifyFiles(installed.folder.folderText(), installed.files, threads);
        EXPECT_EQ(found.checked, installed.files.size());
        // In the list's order, whoever finished first.
        EXPECT_EQ(found.damaged,
                  (std::vector<std::string>{"data/small-7.bin", "empty.cfg", "big/two.pak"}));
        EXPECT_EQ(found.missing, (std::vector<std::string>{"data/small-42.bin", "Über/naïve.txt"}));
        EXPECT_FALSE(found.intact());
    }
}

TEST(FileVerificationTest, AnIntactInstallationIsIntact) {
    const Installed installed;
    const FileVerification found = verifyFiles(installed.folder.folderText(), installed.files);
    EXPECT_EQ(found.checked, installed.files.size());
    EXPECT_TRUE(found.intact()) << (found.damaged.empty() ? "" : found.damaged[0])
                                << (found.missing.empty() ? "" : found.missing[0]);
    // An empty list checks nothing and is intact.
    EXPECT_TRUE(verifyFiles(installed.folder.folderText(), {}).intact());
}

}  // namespace
}  // namespace Launcher
