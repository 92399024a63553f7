/*
 * Builds the documents a local portal serves. It reads the deployment's url_config.json and writes
 * a sample picture into the CDN tree for each named image that has no file yet. It then pins the
 * images' digests into the document and writes it under the served scheme version, beside a fixed
 * routes document. Sample pictures are made in memory as PNG, BMP or ICO, chosen by the image's
 * name.
 */
#include "PortalDocuments.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "DeploymentDocument.h"
#include "ImagePins.h"

namespace Publish {

namespace {

namespace fs = std::filesystem;

constexpr char kServedSchemeVersion[] = "v1.4";

// A 1x1 opaque PNG.
constexpr unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
    0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
    0xd7, 0x63, 0x68, 0x60, 0x60, 0x00, 0x00, 0x00, 0x84, 0x00, 0x81, 0x64, 0x3c, 0x5e,
    0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Appends the low `bytes` bytes of value, least significant first.
void putLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

std::string pixelPng() {
    return std::string(reinterpret_cast<const char*>(kPixelPng), sizeof(kPixelPng));
}

// A 24-bit bottom-up BMP filled with one colour.
std::string solidBmp(uint32_t width, uint32_t height, uint32_t rgb) {
    // Each row is padded to a multiple of 4 bytes: width 64 gives 192 bytes, and width 1 gives 3
    // rounded up to 4.
    const uint32_t rowBytes = (width * 3 + 3) & ~3u;
    std::string out = "BM";
    // File size is the 54-byte header (the 14-byte file header plus the 40-byte info header
    // written below) plus the rows; 64x40 gives 54 + 192·40 = 7734.
    putLittle(out, 54 + rowBytes * height, 4);
    putLittle(out, 0, 4);
    putLittle(out, 54, 4);
    putLittle(out, 40, 4);
    putLittle(out, width, 4);
    putLittle(out, height, 4);
    putLittle(out, 1, 2);
    putLittle(out, 24, 2);
    putLittle(out, 0, 4);
    putLittle(out, rowBytes * height, 4);
    putLittle(out, 2835, 4);
    putLittle(out, 2835, 4);
    putLittle(out, 0, 4);
    putLittle(out, 0, 4);
    for (uint32_t y = 0; y < height; ++y) {
        std::string row;
        for (uint32_t x = 0; x < width; ++x) {
            // Writing rgb little-endian gives BMP's blue, green, red byte order, so 0x203040 is
            // red 0x20, green 0x30, blue 0x40.
            putLittle(row, rgb, 3);
        }
        row.resize(rowBytes, '\0');
        out += row;
    }
    return out;
}

// An icon with one 1x1 PNG image.
std::string pixelIco() {
    const std::string png = pixelPng();
    std::string out;
    // An icon header of reserved 0, type 1 and one image, then one 16-byte entry; the image data
    // starts at offset 22, the 6-byte header plus that entry.
    putLittle(out, 0, 2);
    putLittle(out, 1, 2);
    putLittle(out, 1, 2);
    out.push_back(1);
    out.push_back(1);
    out.push_back(0);
    out.push_back(0);
    putLittle(out, 1, 2);
    putLittle(out, 32, 2);
    putLittle(out, static_cast<uint32_t>(png.size()), 4);
    putLittle(out, 22, 4);
    return out + png;
}

// The format follows the image's key in the document, not its file path; any name not ending in
// ".bmp" or ".ico" gets the PNG.
std::string sampleImage(const std::string& name) {
    if (name.ends_with(".bmp")) {
        return solidBmp(64, 40, 0x203040);
    }
    if (name.ends_with(".ico")) {
        return pixelIco();
    }
    return pixelPng();
}

// The routes point at a server on the loopback address, port 8640.
constexpr char kRoutesDocument[] = R"({
    "scheme_version": "1.4",
    "routes": {
        "portal": "http://127.0.0.1:8640",
        "cdn": "http://127.0.0.1:8640/gc/static",
        "support": "http://127.0.0.1:8640/support"
    }
}
)";

// The URL configuration as the portal serves it: the compiled-in document under the layout
// version the launcher requires of a copy it keeps, so the launcher saves what it fetched.
std::string portalUrlConfig(rapidjson::Document& document) {
    if (!document.IsObject()) {
        throw std::runtime_error("the deployment's url_config.json is not a JSON object");
    }
    // Replaces any scheme_version the deployment's document has, or adds one, so the served copy
    // always carries kServedSchemeVersion.
    rapidjson::Value version(kServedSchemeVersion, document.GetAllocator());
    if (document.HasMember("scheme_version")) {
        document["scheme_version"] = version;
    } else {
        document.AddMember("scheme_version", version, document.GetAllocator());
    }
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    // Pretty-printed, with a final newline.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void writeSampleImages(const rapidjson::Document& document, const fs::path& cdn) {
    const auto resources = document.FindMember("in_game_resource");
    if (resources == document.MemberEnd() || !resources->value.IsObject() ||
        !resources->value.HasMember("images") || !resources->value["images"].IsObject()) {
        return;
    }
    for (const auto& image : resources->value["images"].GetObject()) {
        if (!image.value.IsString()) {
            continue;
        }
        std::string path = image.value.GetString();
        path = path.substr(0, path.find('?'));
        // relative_path drops the leading "/", so the picture lands below cdn rather than at an
        // absolute path.
        const fs::path file = cdn / fs::path(path).relative_path();
        // A picture already in the tree is the operator's: it is kept, and pinned as it is.
        if (!fs::exists(file)) {
            writeTextFile(file, sampleImage(image.name.GetString()));
        }
        std::printf("image %s: %s\n", image.name.GetString(), file.c_str());
    }
}

}  // namespace

void writePortalDocuments(const fs::path& portal, const fs::path& cdn) {
    const fs::path source = deploymentFolder() / "url_config.json";
    auto document = readJsonFile(source);
    // The images first: the document pins what they hold.
    writeSampleImages(document, cdn);
    pinImages(document, cdn);
    writeTextFile(portal / kUrlConfigRoute, portalUrlConfig(document));
    std::printf("URL configuration: %s\n", (portal / kUrlConfigRoute).c_str());
    writeTextFile(portal / kRoutesRoute, kRoutesDocument);
    std::printf("routes: %s\n", (portal / kRoutesRoute).c_str());
}

}  // namespace Publish
