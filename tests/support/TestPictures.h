#pragma once

#include <cstdint>
#include <string>

// Small picture files built byte by byte, for the checks that run before any decoder.
namespace TestPictures {

inline void put(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

inline void putBig(std::string& bytes, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// An uncompressed 24-bit bitmap of one colour (`shade` in every byte); `height` < 0 stores the
// rows top-down. The pixel rows are left out when `withPixels` is false (a header that lies).
inline std::string bitmap(std::int32_t width, std::int32_t height, std::uint8_t shade = 0x40,
                          bool withPixels = true) {
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = withPixels ? rowBytes * static_cast<std::uint32_t>(rows) : 0;
    std::string bytes = "BM";
    put(bytes, 54 + pixelBytes, 4);
    put(bytes, 0, 4);
    put(bytes, 54, 4);
    put(bytes, 40, 4);
    put(bytes, static_cast<std::uint32_t>(width), 4);
    put(bytes, static_cast<std::uint32_t>(height), 4);
    put(bytes, 1, 2);
    put(bytes, 24, 2);
    put(bytes, 0, 4);
    put(bytes, pixelBytes, 4);
    put(bytes, 2835, 4);
    put(bytes, 2835, 4);
    put(bytes, 0, 4);
    put(bytes, 0, 4);
    bytes.append(pixelBytes, static_cast<char>(shade));
    return bytes;
}

// The signature and header chunk of a PNG declaring `width` x `height` (nothing decodable
// follows: the check reads only the header).
inline std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    putBig(bytes, 13);
    bytes += "IHDR";
    putBig(bytes, width);
    putBig(bytes, height);
    bytes += std::string("\x08\x06\x00\x00\x00", 5);
    putBig(bytes, 0);  // CRC, not checked
    return bytes;
}

// An icon file holding `picture` (a PNG, or a bitmap header of twice the height) as its one
// entry; `lengthBeyond` claims that many bytes more than the file holds.
inline std::string icon(const std::string& picture, std::uint32_t lengthBeyond = 0) {
    std::string bytes;
    put(bytes, 0, 2);
    put(bytes, 1, 2);
    put(bytes, 1, 2);
    put(bytes, 0, 4);  // sizes 256 x 256, no palette, reserved
    put(bytes, 1, 2);
    put(bytes, 32, 2);
    put(bytes, static_cast<std::uint32_t>(picture.size()) + lengthBeyond, 4);
    put(bytes, 6 + 16, 4);
    return bytes + picture;
}

// The bitmap header an icon stores a `side` x `side` picture with.
inline std::string iconBitmapHeader(std::uint32_t side) {
    std::string bytes;
    put(bytes, 40, 4);
    put(bytes, side, 4);
    put(bytes, side * 2, 4);
    put(bytes, 1, 2);
    put(bytes, 32, 2);
    bytes.append(24, '\0');
    return bytes;
}

}  // namespace TestPictures
