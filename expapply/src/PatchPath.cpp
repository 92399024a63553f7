/*
 * Checks and converts the '/'-separated UTF-8 paths stored in a patch. isSafeRelativePath screens
 * the raw bytes first, then the UTF-8 encoding, then each component, and only a path that passes
 * should reach nativePath to be joined onto the target root. The wide conversions choose their
 * route at compile time from the width of wchar_t: UTF-16 goes straight to std::filesystem, while
 * UTF-32 passes through Utf8Codec, using pathText for the UTF-8 form.
 */
#include "PatchPath.h"

#include <cstdint>

#include "ExaPatchApply.h"
#include "PatchError.h"
#include "util/Utf8Codec.h"

namespace expapply {
namespace {

bool isSafeComponent(std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return false;
    }
    // The length test comes first so the substr offset cannot underflow on a short component; a
    // component equal to the suffix itself is refused too.
    return !(component.size() >= kTempSuffix.size() &&
             component.substr(component.size() - kTempSuffix.size()) == kTempSuffix);
}

}  // namespace

bool isSafeRelativePath(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    for (const char byte : path) {
        const auto c = static_cast<uint8_t>(byte);
        // Every byte of a multibyte UTF-8 character is 0x80 or above, so these ASCII tests never
        // reject part of a valid character.
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') {
            return false;
        }
    }
    if (!Utf8Codec::isValid(path.data(), path.size())) {
        return false;
    }
    size_t start = 0;
    while (true) {
        // On the last component find returns npos, and npos - start still makes substr take the
        // rest. A leading, trailing or doubled '/' yields an empty component, so "/a", "a/" and
        // "a//b" all fail.
        size_t end = path.find('/', start);
        if (!isSafeComponent(path.substr(start, end - start))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::filesystem::path nativePath(const std::filesystem::path& root, std::string_view path) {
    // Copying into a u8string makes std::filesystem read the bytes as UTF-8 rather than in the
    // native narrow encoding.
    std::u8string text(path.begin(), path.end());
    return root / std::filesystem::path(text);
}

std::string_view parentOf(std::string_view path) {
    size_t slash = path.rfind('/');
    // E.g. "data/x.txt" gives "data", and "x.txt" gives the empty view.
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::filesystem::path pathFromWide(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::filesystem::path(std::wstring(text));
    } else {
        std::string utf8;
        if (!Utf8Codec::encode(text.data(), text.size(), true, utf8)) {
            throw PatchError(EXAPATCH_INVALID_PARAMETER, "path is not valid wide text");
        }
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    }
}

std::wstring wideFromPath(const std::filesystem::path& path) {
    if constexpr (sizeof(wchar_t) == 2) {
        return path.wstring();
    } else {
        const std::string text = pathText(path);
        std::wstring wide;
        if (!Utf8Codec::decode(text.data(), text.size(), true, wide)) {
            throw PatchError(EXAPATCH_INVALID_PARAMETER, "path is not valid UTF-8");
        }
        return wide;
    }
}

std::string pathText(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace expapply
