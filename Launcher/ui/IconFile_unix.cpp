/*
 * Reads a Windows icon file of at most 4 MiB into memory, walks its directory and parses each
 * uncompressed bitmap picture. It keeps the one with the most pixels, with bit depth breaking
 * ties, and converts it to an ARGB surface. IconPicture only points into the caller's bytes, so
 * every picture is converted before decodeIcon returns. Pixel reads go through colourIndex, masked
 * and argb, which turn the stored bottom-up rows into top-down coordinates. PNG entries and
 * entries running past the end of the data are skipped.
 */
#include "ui/IconFile_unix.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace Launcher {

namespace {

// Icons are small; anything larger is not one.
constexpr std::size_t kMaxIconFile = 4 * 1024 * 1024;
// Header heights count colour and mask rows together, so heights up to twice this pass the check.
constexpr int kMaxIconSide = 256;
// The header holds a zero word, the type 1 and the entry count; each entry keeps the picture's
// length at byte 8 and its offset at byte 12.
constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::uint32_t kInfoHeaderSize = 40;

// Little-endian reads; callers check that the bytes lie inside the data.
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(u32(p));
}

// One picture of the icon: a bitmap header, its palette, the colour rows and the mask rows,
// all bottom-up.
struct IconPicture {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::size_t paletteEntries = 0;
    std::size_t pixelOffset = 0;
    std::size_t colourStride = 0;
    std::size_t maskStride = 0;
    bool hasMask = false;

    // Reads and checks the header; false for anything this reader does not handle.
    bool parse(const std::uint8_t* bytes, std::size_t length) {
        data = bytes;
        size = length;
        // Every field read below lies in the first 40 bytes.
        if (size < kInfoHeaderSize) {
            return false;
        }
        const std::uint32_t headerSize = u32(data);
        width = i32(data + 4);
        const std::int32_t doubleHeight = i32(data + 8);
        bitCount = u16(data + 14);
        const std::uint32_t compression = u32(data + 16);
        const std::uint32_t coloursUsed = u32(data + 32);
        // A 32x32 picture stores 64 here, so an odd value cannot be split into colour and mask
        // rows.
        if (headerSize < kInfoHeaderSize || headerSize > size || compression != 0 || width <= 0 ||
            width > kMaxIconSide || doubleHeight <= 0 || doubleHeight > 2 * kMaxIconSide ||
            doubleHeight % 2 != 0) {
            return false;
        }
        height = doubleHeight / 2;
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) {
            return false;
        }
        if (bitCount <= 8) {
            const std::size_t full = std::size_t{1} << bitCount;
            if (coloursUsed > full) {
                return false;
            }
            // A count of zero means a full palette, e.g. 16 entries at 4 bits.
            paletteEntries = coloursUsed != 0 ? coloursUsed : full;
        }
        pixelOffset = headerSize + paletteEntries * 4;
        // Rows are padded to whole 32-bit words: 10 pixels at 4 bits are 40 bits, (40+31)/32*4 = 8
        // bytes, and the mask row is (10+31)/32*4 = 4 bytes.
        colourStride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
        maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
        const std::size_t colourEnd = pixelOffset + colourStride * height;
        if (colourEnd > size) {
            return false;
        }
        // A missing or short mask does not refuse the picture; its pixels are simply never masked.
        hasMask = colourEnd + maskStride * height <= size;
        return true;
    }

    // The bits of pixel x in row y (top-down) of the colour rows.
    std::uint32_t colourIndex(int x, int y) const {
        const std::uint8_t* row = data + pixelOffset + colourStride * (height - 1 - y);
        const std::size_t bit = static_cast<std::size_t>(x) * bitCount;
        // Pixels fill each byte from its top bit: at 4 bits pixel 0 shifts by 4 and pixel 1 by 0.
        // Only called for 1, 4 and 8 bits.
        const unsigned shift = 8 - bitCount - bit % 8;
        return (row[bit / 8] >> shift) & ((1u << bitCount) - 1);
    }

    bool masked(int x, int y) const {
        if (!hasMask) {
            return false;
        }
        const std::uint8_t* row =
            data + pixelOffset + colourStride * height + maskStride * (height - 1 - y);
        // A set mask bit makes the pixel transparent; bits run from the most significant one.
        return (row[x / 8] >> (7 - x % 8)) & 1;
    }

    // Straight ARGB of pixel x in row y (top-down).
    std::uint32_t argb(int x, int y, bool alphaFromMask) const {
        std::uint32_t b = 0, g = 0, r = 0, a = 255;
        if (bitCount >= 24) {
            const std::uint8_t* p = data + pixelOffset + colourStride * (height - 1 - y) +
                                    static_cast<std::size_t>(x) * (bitCount / 8);
            b = p[0];
            g = p[1];
            r = p[2];
            // Only a 32-bit picture with a real alpha channel uses its fourth byte; all others
            // start opaque.
            if (bitCount == 32 && !alphaFromMask) {
                a = p[3];
            }
        } else {
            const std::uint32_t index = colourIndex(x, y);
            // An index past the palette leaves the pixel black.
            if (index < paletteEntries) {
                // The palette follows the header.
                const std::uint8_t* entry = data + u32(data) + index * 4;
                b = entry[0];
                g = entry[1];
                r = entry[2];
            }
        }
        if (alphaFromMask && masked(x, y)) {
            a = 0;
        }
        return (a << 24) | (r << 16) | (g << 8) | b;
    }

    // A 32-bit picture whose alpha bytes are all zero predates alpha channels: its mask
    // says what is transparent.
    bool alphaFromMask() const {
        if (bitCount != 32) {
            return true;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Row order does not matter here: any nonzero alpha byte is enough.
                const std::uint8_t* p = data + pixelOffset + colourStride * y + x * 4;
                if (p[3] != 0) {
                    return false;
                }
            }
        }
        return true;
    }
};

bool isPng(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return size >= sizeof kSignature &&
           std::equal(std::begin(kSignature), std::end(kSignature), data);
}

SurfaceHandle toSurface(const IconPicture& picture) {
    SurfaceHandle surface = ownSurface(SDL_CreateRGBSurfaceWithFormat(
        0, picture.width, picture.height, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!surface) {
        return surface;
    }
    const bool alphaFromMask = picture.alphaFromMask();
    for (int y = 0; y < picture.height; ++y) {
        // Rows are addressed by the surface's pitch, which may exceed width * 4.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                     static_cast<std::size_t>(y) * surface->pitch);
        for (int x = 0; x < picture.width; ++x) {
            row[x] = picture.argb(x, y, alphaFromMask);
        }
    }
    return surface;
}

}  // namespace

SurfaceHandle decodeIcon(const std::uint8_t* data, std::size_t size) {
    if (size < kDirectoryHeader || u16(data) != 0 || u16(data + 2) != 1) {
        return {};
    }
    const std::size_t count = u16(data + 4);
    // Even 65535 entries of 16 bytes fit in size_t, so this cannot wrap.
    if (kDirectoryHeader + count * kDirectoryEntry > size) {
        return {};
    }
    IconPicture best;
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = data + kDirectoryHeader + i * kDirectoryEntry;
        // Widened to 64 bits so that offset plus length of two 32-bit values cannot wrap.
        const std::uint64_t length = u32(entry + 8);
        const std::uint64_t offset = u32(entry + 12);
        if (offset + length > size) {
            continue;
        }
        if (isPng(data + offset, length)) {
            continue;
        }
        IconPicture picture;
        if (!picture.parse(data + offset, length)) {
            continue;
        }
        // A 48x48 picture (2304 pixels) beats a 32x32 one (1024) at any depth; equal areas prefer
        // more bits, and an equal rank keeps the earlier picture.
        const auto rank = [](const IconPicture& p) {
            return std::make_pair(p.width * p.height, p.bitCount);
        };
        if (!found || rank(picture) > rank(best)) {
            best = picture;
            found = true;
        }
    }
    return found ? toSurface(best) : SurfaceHandle{};
}

SurfaceHandle loadIconFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::vector<std::uint8_t> bytes;
    char chunk[4096];
    // A short last chunk fails the read but still has a nonzero gcount, so its bytes are appended;
    // the loop ends once nothing was read.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
        // Checked after each chunk, so a huge file stops after about 4 MiB plus one chunk.
        if (bytes.size() > kMaxIconFile) {
            return {};
        }
    }
    return decodeIcon(bytes.data(), bytes.size());
}

}  // namespace Launcher
