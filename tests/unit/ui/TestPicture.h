#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "unit/ui/ScriptedRun.h"

namespace SplashTest {

// Writes a picture split in two colours at x = width / 2 as an uncompressed 24-bit BMP file,
// the format both targets' windows load their background from.
inline void writePicture(const std::filesystem::path& file, int width, int height, Rgb left,
                         Rgb right) {
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t pixelBytes = rowBytes * static_cast<std::uint32_t>(height);
    constexpr std::uint32_t kHeaders = 14 + 40;
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    bytes += "BM";
    put(kHeaders + pixelBytes, 4);
    put(0, 4);
    put(kHeaders, 4);
    put(40, 4);  // BITMAPINFOHEADER
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);  // rows bottom-up
    put(1, 2);
    put(24, 2);
    put(0, 4);  // no compression
    put(pixelBytes, 4);
    put(2835, 4);  // 72 dots per inch
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const Rgb& colour = x < width / 2 ? left : right;
            row.push_back(static_cast<char>(colour.b));
            row.push_back(static_cast<char>(colour.g));
            row.push_back(static_cast<char>(colour.r));
        }
        row.resize(rowBytes, '\0');
        bytes += row;
    }
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out) << "cannot write " << file;
}

// Writes a Windows icon file holding one square picture of one colour (32 bits a pixel).
inline void writeIcon(const std::filesystem::path& file, int size, Rgb colour) {
    const auto side = static_cast<std::uint32_t>(size);
    const std::uint32_t maskRowBytes = ((side + 31) / 32) * 4;
    const std::uint32_t imageBytes = 40 + side * side * 4 + maskRowBytes * side;
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    put(0, 2);  // icon directory: reserved, type 1 (icon), one picture
    put(1, 2);
    put(1, 2);
    bytes.push_back(static_cast<char>(side & 0xff));  // 0 stands for 256
    bytes.push_back(static_cast<char>(side & 0xff));
    put(0, 2);  // no palette, reserved
    put(1, 2);  // planes
    put(32, 2);
    put(imageBytes, 4);
    put(6 + 16, 4);
    put(40, 4);  // the picture: a BITMAPINFOHEADER of twice the height (colour + mask)
    put(side, 4);
    put(side * 2, 4);
    put(1, 2);
    put(32, 2);
    for (int i = 0; i < 6; ++i) {
        put(0, 4);
    }
    for (std::uint32_t i = 0; i < side * side; ++i) {
        bytes.push_back(static_cast<char>(colour.b));
        bytes.push_back(static_cast<char>(colour.g));
        bytes.push_back(static_cast<char>(colour.r));
        bytes.push_back(static_cast<char>(0xff));
    }
    bytes.append(maskRowBytes * side, '\0');  // every pixel opaque
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out) << "cannot write " << file;
}

}  // namespace SplashTest
