#include "PatchPath.h"

#include <cstdint>

#include "ExaPatchApply.h"
#include "PatchError.h"

namespace expapply {
namespace {

// Length of the UTF-8 sequence starting at `text[at]`, or 0 when it is malformed (overlong
// forms, surrogates and values above U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t value = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isSafeComponent(std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return false;
    }
    return !(component.size() >= kTempSuffix.size() &&
             component.substr(component.size() - kTempSuffix.size()) == kTempSuffix);
}

}  // namespace

bool isSafeRelativePath(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    for (size_t at = 0; at < path.size();) {
        auto c = static_cast<uint8_t>(path[at]);
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') {
            return false;
        }
        size_t length = utf8SequenceLength(path, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    size_t start = 0;
    while (true) {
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
    std::u8string text(path.begin(), path.end());
    return root / std::filesystem::path(text);
}

std::string_view parentOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::filesystem::path pathFromWide(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::filesystem::path(std::wstring(text));
    } else {
        std::u8string utf8;
        utf8.reserve(text.size());
        for (wchar_t c : text) {
            auto value = static_cast<uint32_t>(c);
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                throw PatchError(EXAPATCH_INVALID_PARAMETER, "path is not valid wide text");
            }
            if (value < 0x80) {
                utf8.push_back(static_cast<char8_t>(value));
            } else if (value < 0x800) {
                utf8.push_back(static_cast<char8_t>(0xC0 | (value >> 6)));
                utf8.push_back(static_cast<char8_t>(0x80 | (value & 0x3F)));
            } else if (value < 0x10000) {
                utf8.push_back(static_cast<char8_t>(0xE0 | (value >> 12)));
                utf8.push_back(static_cast<char8_t>(0x80 | ((value >> 6) & 0x3F)));
                utf8.push_back(static_cast<char8_t>(0x80 | (value & 0x3F)));
            } else {
                utf8.push_back(static_cast<char8_t>(0xF0 | (value >> 18)));
                utf8.push_back(static_cast<char8_t>(0x80 | ((value >> 12) & 0x3F)));
                utf8.push_back(static_cast<char8_t>(0x80 | ((value >> 6) & 0x3F)));
                utf8.push_back(static_cast<char8_t>(0x80 | (value & 0x3F)));
            }
        }
        return std::filesystem::path(utf8);
    }
}

std::wstring wideFromPath(const std::filesystem::path& path) {
    if constexpr (sizeof(wchar_t) == 2) {
        return path.wstring();
    } else {
        std::string text = pathText(path);
        std::wstring wide;
        for (size_t at = 0; at < text.size();) {
            size_t length = utf8SequenceLength(text, at);
            if (length == 0) {
                throw PatchError(EXAPATCH_INVALID_PARAMETER, "path is not valid UTF-8");
            }
            static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
            uint32_t value = static_cast<uint8_t>(text[at]) & kLeadMask[length];
            for (size_t i = 1; i < length; ++i) {
                value = (value << 6) | (static_cast<uint8_t>(text[at + i]) & 0x3F);
            }
            wide.push_back(static_cast<wchar_t>(value));
            at += length;
        }
        return wide;
    }
}

std::string pathText(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace expapply
