/*
 * Checks the picture gate on in-memory bytes and on files: accepted bitmaps, PNGs and icons must
 * report their kind and size, while every refused input must give a non-empty reason. Pictures
 * come from the TestPictures builders, plus one stored file that declares a huge size in few
 * bytes. The file reader is checked separately to refuse files beyond kMaxPictureBytes and to read
 * an acceptable file back unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fs/PictureCheck.h"
#include "support/ScratchFolder.h"
#include "support/TestPictures.h"

namespace {

using Launcher::checkPicture;
using Launcher::PictureKind;
using namespace TestPictures;

// Reads the whole file as raw bytes; the stream is opened in binary mode so nothing is translated.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// One accepted picture: its bytes and the kind and size the check must report.
struct AcceptedCase {
    const char* what;
    std::string bytes;
    PictureKind kind;
    std::uint32_t width;
    std::uint32_t height;
};

TEST(PictureCheckTest, PicturesWithinTheLimitsAreAcceptedWithTheirSize) {
    // Builds a 26-byte bitmap with the short 12-byte header by hand; its width 7 and height 5 are
    // what the check must report.
    std::string coreHeader = "BM";
    put(coreHeader, 26, 4);
    put(coreHeader, 0, 4);
    put(coreHeader, 26, 4);
    put(coreHeader, 12, 4);
    put(coreHeader, 7, 2);
    put(coreHeader, 5, 2);
    put(coreHeader, 1, 2);
    put(coreHeader, 24, 2);
    // A negative bitmap height marks a top-down picture and is reported as a positive height, and
    // 4096 is accepted as a side.
    const std::vector<AcceptedCase> cases{
        {"bottom-up bitmap", bitmap(416, 250), PictureKind::bitmap, 416, 250},
        {"top-down bitmap", bitmap(3, -2), PictureKind::bitmap, 3, 2},
        {"largest bitmap side", bitmap(4096, 1, 0, false), PictureKind::bitmap, 4096, 1},
        {"old core header", coreHeader, PictureKind::bitmap, 7, 5},
        {"PNG", pngHeader(4096, 4096), PictureKind::png, 4096, 4096},
        {"icon of a bitmap", icon(iconBitmapHeader(48) + std::string(48 * 48 * 4, '\0')),
         PictureKind::icon, 48, 48},
        {"icon of a PNG", icon(pngHeader(256, 256)), PictureKind::icon, 256, 256},
    };
    for (const AcceptedCase& c : cases) {
        const Launcher::PictureCheck check = checkPicture(c.bytes);
        EXPECT_TRUE(check.accepted) << c.what << ": " << check.reason;
        EXPECT_EQ(check.kind, c.kind) << c.what;
        EXPECT_EQ(check.width, c.width) << c.what;
        EXPECT_EQ(check.height, c.height) << c.what;
    }
}

// Each refusal must come with a reason, since callers show or log it.
TEST(PictureCheckTest, PicturesDeclaringTooManyPixelsOrNoneAreRefused) {
    // The stored RLE file is only 64 bytes yet declares 30000 by 17000 pixels, so it must be
    // refused on its declared size, not on its length.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"30000 x 17000 RLE bitmap of 64 bytes",
         fileBytes(std::filesystem::path(LAUNCHER_TEST_DATA_DIR) / "pictures" /
                   "bmp-rle8-30000x17000.bmp")},
        {"bitmap one pixel too wide", bitmap(4097, 1, 0, false)},
        {"bitmap far too tall, top-down", bitmap(1, -30000, 0, false)},
        {"bitmap of the most negative height", bitmap(1, INT32_MIN, 0, false)},
        {"bitmap of negative width", bitmap(-5, 5, 0, false)},
        {"bitmap without width", bitmap(0, 5, 0, false)},
        {"bitmap header cut short", bitmap(2, 2).substr(0, 30)},
        {"bitmap header of an unknown size",
         [] {
             // Offset 14 holds the size of the header that follows the file header; 20 is not a
             // size the check accepts.
             std::string bytes = bitmap(2, 2);
             bytes[14] = 20;
             return bytes;
         }()},
        {"PNG too wide", pngHeader(30000, 1)},
        {"PNG of no height", pngHeader(1, 0)},
        {"PNG without its header chunk", pngHeader(1, 1).substr(0, 20)},
        {"icon picture too large", icon(pngHeader(2048, 2048))},
        {"icon bitmap too large", icon(iconBitmapHeader(30000))},
        {"icon picture beyond the file", icon(pngHeader(16, 16), 1000)},
        {"icon directory longer than the file", std::string("\0\0\1\0\x40\0", 6)},
        {"a program under a picture's name", std::string("\x7f"
                                                         "ELF\2\1\1\0",
                                                         8)},
        {"empty file", std::string()},
    };
    for (const auto& [what, bytes] : cases) {
        const Launcher::PictureCheck check = checkPicture(bytes);
        EXPECT_FALSE(check.accepted) << what;
        EXPECT_FALSE(check.reason.empty()) << what;
    }
}

// readCheckedPicture refuses by file size before looking at the content: the large file starts
// with the same valid bitmap and is refused only for its padding.
TEST(PictureCheckTest, FilesAreReadNoFurtherThanTheLimit) {
    LauncherTest::ScratchFolder folder("picture-check");
    const auto small = folder.path() / "small.bmp";
    const auto large = folder.path() / "large.bmp";
    {
        std::ofstream(small, std::ios::binary) << bitmap(10, 10);
        std::string padded = bitmap(10, 10);
        // One byte over kMaxPictureBytes is enough to be refused.
        padded.resize(Launcher::kMaxPictureBytes + 1, '\0');
        std::ofstream(large, std::ios::binary) << padded;
    }
    std::string refusal;
    const auto accepted = Launcher::readCheckedPicture(small.wstring(), &refusal);
    ASSERT_TRUE(accepted.has_value()) << refusal;
    // An accepted file comes back byte for byte.
    EXPECT_EQ(*accepted, bitmap(10, 10));
    EXPECT_FALSE(Launcher::readCheckedPicture(large.wstring(), &refusal).has_value());
    EXPECT_NE(refusal.find("larger than"), std::string::npos) << refusal;
    // A missing file gives no value, and a null refusal pointer is accepted when the reason is not
    // wanted.
    EXPECT_FALSE(Launcher::readCheckedPicture((folder.path() / "none.bmp").wstring(), nullptr));
}

}  // namespace
