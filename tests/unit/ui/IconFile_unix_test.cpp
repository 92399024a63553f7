/*
 * Builds icon files byte by byte and checks Launcher::decodeIcon and loadIconFile against them.
 * put16 and put32 write little-endian integers. bitmapPicture writes one stored picture: a 40-byte
 * header with doubled height, the palette, bottom-up colour rows padded to four bytes, then 1-bit
 * mask rows. iconFile puts a 6-byte header and one 16-byte directory entry per picture in front,
 * counting offsets past the directory. argbAt reads a decoded pixel back through the surface's own
 * format, so the checks do not depend on channel order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"
#include "ui/IconFile_unix.h"
#include "unit/ui/SplashTestSupport_unix.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first. For example, 0x1234 is written as 34, 12.
void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// One picture of an icon file as it is stored: a bitmap header with the doubled height, the
// palette, the colour rows and the mask rows, bottom-up. `pixel(x, y)` gives the stored value
// of a pixel (top-down coordinates): BGRA bytes for 32 bits, BGR for 24, an index otherwise.
template <typename Pixel, typename Masked>
Bytes bitmapPicture(int width, int height, int bitCount, const std::vector<std::uint32_t>& palette,
                    Pixel pixel, Masked masked) {
    Bytes out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    // The stored height counts the colour rows and the mask rows together, so a 2-row picture
    // claims 4.
    put32(out, static_cast<std::uint32_t>(height * 2));
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(bitCount));
    put32(out, 0);  // uncompressed
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    // The colours-used field. The "palette longer than the depth allows" case sets it to 3 for a
    // 1-bit picture, which allows only 2.
    put32(out, static_cast<std::uint32_t>(palette.size()));
    put32(out, 0);
    for (std::uint32_t colour : palette) {
        put32(out, colour);  // 0x00RRGGBB is stored B, G, R, 0
    }
    // Each row's bits are rounded up to a multiple of 32. For example, 9 pixels at 4 bits are 36
    // bits, giving 8 bytes, and 3 pixels at 24 bits are 72 bits, giving 12 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
    // Rows are stored bottom-up: y = height - 1 is written first, so the decoder must flip them
    // back.
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            if (bitCount >= 24) {
                for (int byte = 0; byte < bitCount / 8; ++byte) {
                    // Bytes go lowest first, so 0x80102030 is stored as 30 20 10 80, which is
                    // blue, green, red, alpha.
                    row[x * (bitCount / 8) + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
                }
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bitCount;
                // Packs pixels from the high bits down. At 4 bits, x = 0 is shifted by 4 into the
                // high nibble and x = 1 by 0 into the low nibble. At 1 bit, x = 3 is shifted by 4.
                row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - bitCount - bit % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    // The mask uses one bit per pixel with the same rounding, so 9 pixels take 4 bytes.
    const std::size_t maskStride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < width; ++x) {
            if (masked(x, y)) {
                // A set bit marks the pixel transparent. The leftmost pixel takes bit 0x80.
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// An icon file holding `pictures`, each listed with the size it claims.
Bytes iconFile(const std::vector<std::pair<int, Bytes>>& pictures) {
    Bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(pictures.size()));
    // Picture data starts after the 6-byte header and 16 bytes per directory entry. With one
    // entry, that is offset 22.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pictures.size());
    for (const auto& [side, bytes] : pictures) {
        // The claimed side goes into the width and height bytes. TakesTheLargestReadablePicture
        // uses these claims to rank the entries.
        out.push_back(static_cast<std::uint8_t>(side));
        out.push_back(static_cast<std::uint8_t>(side));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        // Every entry claims 32 bits even for paletted pictures. ReadsPalettedPictures therefore
        // expects the depth to be taken from the picture's own header.
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(bytes.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(bytes.size());
    }
    for (const auto& picture : pictures) {
        out.insert(out.end(), picture.second.begin(), picture.second.end());
    }
    return out;
}

struct Argb {
    int a, r, g, b;
    bool operator==(const Argb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Argb& c) {
    return out << "ARGB(" << c.a << ", " << c.r << ", " << c.g << ", " << c.b << ")";
}

// Assumes 4 bytes per pixel. SDL_GetRGBA splits the value according to the surface's format.
Argb argbAt(SDL_Surface* surface, int x, int y) {
    Uint32 value = 0;
    std::memcpy(&value,
                static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
    Uint8 r, g, b, a;
    SDL_GetRGBA(value, surface->format, &r, &g, &b, &a);
    return {a, r, g, b};
}

Launcher::SurfaceHandle decode(const Bytes& file) {
    return Launcher::decodeIcon(file.data(), file.size());
}

// No pixel is marked transparent by the mask, so transparency comes from the alpha bytes alone.
auto noMask = [](int, int) { return false; };

TEST(IconFileTest, ReadsTrueColourPicturesWithTheirTransparency) {
    // 32 bits with an alpha channel: the alpha bytes say what is transparent.
    const Bytes withAlpha =
        iconFile({{3, bitmapPicture(
                          3, 2, 32, {},
                          [](int x, int y) { return x == 0 && y == 0 ? 0x80102030u : 0xff0000ffu; },
                          noMask)}});
    // Pixel (0, 0) stores 0x80102030, so it must read back as alpha 0x80 with red 0x10, green 0x20
    // and blue 0x30.
    Launcher::SurfaceHandle icon = decode(withAlpha);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->w, 3);
    EXPECT_EQ(icon->h, 2);
    EXPECT_EQ(argbAt(icon.get(), 0, 0), (Argb{0x80, 0x10, 0x20, 0x30}));
    EXPECT_EQ(argbAt(icon.get(), 2, 1), (Argb{0xff, 0, 0, 0xff}));

    // 24 bits: the mask says it; top-down order is kept although the rows are bottom-up.
    const Bytes withMask = iconFile(
        {{2, bitmapPicture(
                 2, 2, 24, {}, [](int x, int y) { return y == 0 ? 0x00ff00u : 0x0000ffu + x; },
                 [](int x, int y) { return x == 1 && y == 1; })}});
    icon = decode(withMask);
    ASSERT_TRUE(icon);
    EXPECT_EQ(argbAt(icon.get(), 0, 0), (Argb{255, 0, 255, 0}));
    EXPECT_EQ(argbAt(icon.get(), 0, 1), (Argb{255, 0, 0, 255}));
    // Only the masked pixel (1, 1) loses its opacity, because 24-bit pictures carry no alpha.
    EXPECT_EQ(argbAt(icon.get(), 1, 1).a, 0);
}

TEST(IconFileTest, ReadsPalettedPictures) {
    const std::vector<std::uint32_t> palette = {0x000000, 0xff0000, 0x00ff00, 0x0000ff};
    for (int bitCount : {1, 4, 8}) {
        // One bit per pixel allows only 2 colours, so that picture gets the first two palette
        // entries.
        const int colours = bitCount == 1 ? 2 : 4;
        const Bytes file = iconFile(
            {{9, bitmapPicture(
                     9, 3, bitCount,
                     std::vector<std::uint32_t>(palette.begin(), palette.begin() + colours),
                     [colours](int x, int) { return x % colours; },
                     [](int x, int y) { return x == 8 && y == 2; })}});
        Launcher::SurfaceHandle icon = decode(file);
        ASSERT_TRUE(icon) << bitCount;
        EXPECT_EQ(argbAt(icon.get(), 0, 0), (Argb{255, 0, 0, 0})) << bitCount;
        EXPECT_EQ(argbAt(icon.get(), 1, 2), (Argb{255, 255, 0, 0})) << bitCount;
        // With 2 colours, x = 7 gives index 1, which is red, so the blue check applies only to the
        // 4-colour depths.
        if (colours == 4) {
            EXPECT_EQ(argbAt(icon.get(), 7, 1), (Argb{255, 0, 0, 255})) << bitCount;
        }
        EXPECT_EQ(argbAt(icon.get(), 8, 2).a, 0) << bitCount;
    }
}

TEST(IconFileTest, TakesTheLargestReadablePicture) {
    const auto solid = [](std::uint32_t colour) { return [colour](int, int) { return colour; }; };
    // Only the PNG signature, padded with zeros. The entry claims 64 but cannot be read, so the 4
    // by 4 picture wins over the 2 by 2 and 1 by 1 ones.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.resize(64, 0);
    const Bytes file = iconFile({{2, bitmapPicture(2, 2, 32, {}, solid(0xff00ff00u), noMask)},
                                 {64, png},
                                 {4, bitmapPicture(4, 4, 32, {}, solid(0xffff0000u), noMask)},
                                 {1, bitmapPicture(1, 1, 32, {}, solid(0xff0000ffu), noMask)}});
    Launcher::SurfaceHandle icon = decode(file);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->w, 4);
    EXPECT_EQ(argbAt(icon.get(), 3, 3), (Argb{255, 255, 0, 0}));
}

TEST(IconFileTest, RefusesWhatIsNotAReadableIcon) {
    const Bytes good =
        iconFile({{2, bitmapPicture(
                          2, 2, 32, {}, [](int, int) { return 0xffffffffu; }, noMask)}});
    Bytes truncated = good;
    // The 2 by 2 picture has 16 bytes of colour rows and 8 of mask rows. Cutting 20 bytes leaves
    // only 4 bytes of colour.
    truncated.resize(good.size() - 20);  // colour rows cut short
    Bytes offsetOutside = good;
    // The first entry's offset starts at byte 18. Raising its low byte moves it from 22 to 255,
    // beyond the file's 86 bytes.
    offsetOutside[18] = 0xff;  // the picture's offset points past the end
    Bytes compressed = good;
    // The picture starts at byte 22, and the compression field sits 16 bytes into its header.
    compressed[22 + 16] = 1;  // run-length compression
    Bytes hugeCount = good;
    // The entry count's low byte becomes 255, which would need a directory of 6 + 255 × 16 bytes.
    hugeCount[4] = 0xff;  // more directory entries than the file holds
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.resize(40, 0);
    Bytes paletteTooLong =
        iconFile({{2, bitmapPicture(
                          2, 2, 1, {0, 0, 0}, [](int, int) { return 0u; }, noMask)}});

    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"cursor file", Bytes{0, 0, 2, 0, 0, 0}},
        {"no pictures", Bytes{0, 0, 1, 0, 0, 0}},
        {"truncated", truncated},
        {"offset outside", offsetOutside},
        {"compressed", compressed},
        {"directory overrun", hugeCount},
        {"only png", iconFile({{16, png}})},
        {"palette longer than the depth allows", paletteTooLong},
    };
    for (const auto& [label, bytes] : cases) {
        EXPECT_FALSE(decode(bytes)) << label;
    }
}

TEST(IconFileTest, LoadsFromAFile) {
    LauncherTest::ScratchFolder folder("icon");
    const Bytes file =
        iconFile({{2, bitmapPicture(
                          2, 2, 32, {}, [](int, int) { return 0xff123456u; }, noMask)}});
    // The icon is written to disk and read back through its path. A path that does not exist must
    // give no surface.
    const auto path = folder.write("favicon.ico", std::string(file.begin(), file.end()));
    Launcher::SurfaceHandle icon = Launcher::loadIconFile(path.string());
    ASSERT_TRUE(icon);
    // The stored value 0xff123456 reads back as opaque with red 0x12, green 0x34 and blue 0x56.
    EXPECT_EQ(argbAt(icon.get(), 1, 1), (Argb{255, 0x12, 0x34, 0x56}));
    EXPECT_FALSE(Launcher::loadIconFile((folder / "missing.ico").string()));
}

}  // namespace
