/*
 * Measures picture files held in memory before any decoder sees them. checkPicture refuses
 * oversized input, then picks PNG, Windows bitmap or icon by the leading bytes. Each format
 * checker reads the declared sides from fixed header offsets and hands them to sized, which
 * applies the side limit and fills the result. Icons are checked entry by entry and report their
 * largest picture. readCheckedPicture reads in blocks and stops once the limit is passed, so
 * checkPicture's byte test refuses oversized files.
 */
#include "fs/PictureCheck.h"

#include <cstdio>
#include <vector>

#include "fs/FileSystem.h"

namespace Launcher {

namespace {

// The bitmap header proper starts after these 14 bytes.
constexpr std::size_t kBitmapFileHeader = 14;
// BITMAPCOREHEADER: 16-bit sides.
constexpr std::uint32_t kCoreHeader = 12;
// BITMAPINFOHEADER and its later extensions: 32-bit signed sides.
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kLargestInfoHeader = 124;
// Signature (8), then chunk length and type (8), then the IHDR data (13): 29 bytes, enough to read
// the width at 16 and the height at 20.
constexpr std::size_t kPngHeader = 8 + 8 + 13;
constexpr std::size_t kIconDirectory = 6;
// In each entry, the picture's length is at +8 and its offset at +12.
constexpr std::size_t kIconEntry = 16;
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The bytes are widened as unsigned so a high byte does not sign-extend: 0x34 0x12 gives 0x1234.
// The caller must ensure at + 1 is in range.
std::uint32_t little16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t little32(std::string_view bytes, std::size_t at) {
    return little16(bytes, at) | little16(bytes, at + 2) << 16;
}

std::uint32_t big32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

PictureCheck refused(std::string reason) {
    PictureCheck check;
    check.reason = std::move(reason);
    return check;
}

// Sides as the header states them (a bitmap's height may be negative: rows top-down).
PictureCheck sized(PictureKind kind, std::int64_t width, std::int64_t height,
                   std::uint32_t maxSide) {
    // A negative height is allowed and counts by its magnitude; a zero or negative width never is.
    if (width <= 0 || height == 0) {
        return refused("declares no pixels");
    }
    const std::int64_t rows = height < 0 ? -height : height;
    // A PNG of 5000 x 10 with maxSide 4096 is refused here. Past this test both sides fit the
    // uint32 casts below.
    if (width > maxSide || rows > maxSide) {
        return refused("declares " + std::to_string(width) + " x " + std::to_string(rows) +
                       " pixels, more than " + std::to_string(maxSide) + " a side");
    }
    PictureCheck check;
    check.accepted = true;
    check.kind = kind;
    check.width = static_cast<std::uint32_t>(width);
    check.height = static_cast<std::uint32_t>(rows);
    return check;
}

bool isPng(std::string_view bytes) {
    return bytes.size() >= sizeof kPngSignature &&
           bytes.substr(0, sizeof kPngSignature) ==
               std::string_view(reinterpret_cast<const char*>(kPngSignature), sizeof kPngSignature);
}

// The signature, then the header chunk, which the format requires to come first.
PictureCheck checkPng(std::string_view bytes, std::uint32_t maxSide) {
    // big32 yields at most 2^32 - 1, which int64 holds without turning negative; a zero side is
    // left for sized to refuse.
    if (bytes.size() < kPngHeader || big32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") {
        return refused("a PNG without its header chunk");
    }
    return sized(PictureKind::png, big32(bytes, 16), big32(bytes, 20), maxSide);
}

// The bitmap header that follows a bitmap file's own header, or an icon's directory entry.
// `doubledHeight`: an icon's bitmap counts its mask rows in the height.
PictureCheck checkBitmapHeader(std::string_view header, bool doubledHeight, std::uint32_t maxSide) {
    if (header.size() < 4) {
        return refused("a bitmap without its header");
    }
    const std::uint32_t size = little32(header, 0);
    // Past this test, the reads at offsets 4 to 11 (or 4 to 7 for the 12-byte header) stay inside
    // the header.
    if (size > header.size()) {
        return refused("a bitmap header longer than the file");
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Inside an icon, a 12-byte header falls through to the unknown-size refusal.
    if (size == kCoreHeader && !doubledHeight) {
        width = little16(header, 4);
        height = little16(header, 6);
    } else if (size >= kInfoHeader && size <= kLargestInfoHeader) {
        // The signed cast makes a stored 0xFFFFFF38 read as -200: rows stored top-down.
        width = static_cast<std::int32_t>(little32(header, 4));
        height = static_cast<std::int32_t>(little32(header, 8));
    } else {
        return refused("a bitmap header of unknown size " + std::to_string(size));
    }
    if (doubledHeight) {
        // Icons store their rows bottom-up; the mask doubles the height.
        if (height <= 0) {
            return refused("an icon picture declaring no pixels");
        }
        // A stored height of 64 gives 32 rows of picture.
        height /= 2;
    }
    return sized(PictureKind::bitmap, width, height, maxSide);
}

PictureCheck checkBitmap(std::string_view bytes) {
    if (bytes.size() < kBitmapFileHeader) {
        return refused("a bitmap without its header");
    }
    return checkBitmapHeader(bytes.substr(kBitmapFileHeader), false, kMaxPictureSide);
}

// The directory and every picture it lists: a loader may pick any of them.
PictureCheck checkIcon(std::string_view bytes) {
    // checkPicture has already ensured 6 bytes. Three entries need 6 + 3 * 16 = 54 bytes; count is
    // at most 65535, so the product cannot overflow.
    const std::size_t count = little16(bytes, 4);
    if (count == 0 || kIconDirectory + count * kIconEntry > bytes.size()) {
        return refused("an icon directory of " + std::to_string(count) +
                       " pictures that the file does not hold");
    }
    PictureCheck largest;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kIconDirectory + i * kIconEntry;
        const std::uint64_t length = little32(bytes, entry + 8);
        const std::uint64_t offset = little32(bytes, entry + 12);
        // offset is tested first, so size - offset cannot wrap.
        if (offset > bytes.size() || length > bytes.size() - offset) {
            return refused("an icon picture beyond the end of the file");
        }
        const std::string_view picture = bytes.substr(offset, length);
        // The first refused entry refuses the whole icon.
        const PictureCheck check = isPng(picture) ? checkPng(picture, kMaxIconSide)
                                                  : checkBitmapHeader(picture, true, kMaxIconSide);
        if (!check.accepted) {
            return check;
        }
        // Area is compared in 64 bits: 256 x 256 beats 48 x 48, and a tie keeps the earlier entry.
        if (!largest.accepted || std::uint64_t{check.width} * check.height >
                                     std::uint64_t{largest.width} * largest.height) {
            largest = check;
        }
    }
    // The width and height reported are those of the largest picture.
    largest.kind = PictureKind::icon;
    return largest;
}

}  // namespace

PictureCheck checkPicture(std::string_view bytes) {
    if (bytes.size() > kMaxPictureBytes) {
        return refused("larger than " + std::to_string(kMaxPictureBytes) + " bytes");
    }
    if (isPng(bytes)) {
        return checkPng(bytes, kMaxPictureSide);
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") {
        return checkBitmap(bytes);
    }
    // An icon is recognised by a zero reserved word followed by type 1.
    if (bytes.size() >= kIconDirectory && little16(bytes, 0) == 0 && little16(bytes, 2) == 1) {
        return checkIcon(bytes);
    }
    return refused("not a bitmap, PNG or icon");
}

std::optional<std::string> readCheckedPicture(const std::wstring& path, std::string* refusal) {
    _Util::FilePtr file(path, "rb");
    if (!file) {
        if (refusal != nullptr) {
            *refusal = "cannot be read";
        }
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is too large without reading all of it.
    std::string bytes;
    std::vector<char> block(64 * 1024);
    // The loop also ends when fread returns 0, at end of file or on a read error; the bytes read
    // so far are then checked as they are.
    while (bytes.size() <= kMaxPictureBytes) {
        const std::size_t read = std::fread(block.data(), 1, block.size(), file.get());
        if (read == 0) {
            break;
        }
        bytes.append(block.data(), read);
    }
    PictureCheck check = checkPicture(bytes);
    if (!check.accepted) {
        if (refusal != nullptr) {
            *refusal = std::move(check.reason);
        }
        return std::nullopt;
    }
    return bytes;
}

}  // namespace Launcher
