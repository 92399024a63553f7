/*
 * Decides which zip entries and link targets extraction accepts. Entry names are kept when flagged
 * UTF-8 or already valid UTF-8; otherwise each byte is mapped through code page 437. A name must
 * be relative, valid UTF-8, and made only of components Windows would store unchanged. Each path
 * is then resolved through the links admitted so far, and it is refused if it climbs above the
 * root or follows more than 40 links in a chain. `admitLinkTarget` records a link under its
 * lowered, resolved location, so only entries checked after that call are resolved through it.
 * `admitEntry` counts accepted entries and adds their sizes with saturation.
 */
#include "patch/ArchivePolicy.h"

#include <algorithm>
#include <array>

#include "fs/PathText.h"
#include "util/AsciiText.h"
#include "util/SaturatingMath.h"
#include "util/Utf8Codec.h"

namespace Launcher {

namespace {

// General purpose flag: the name and comment are UTF-8.
constexpr std::uint32_t kUtf8NameFlag = 1u << 11;
// As deep as systems follow links before they give up.
constexpr int kMaxLinkDepth = 40;

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCodePage437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The components between separators, without the empty and "." ones.
std::vector<std::string> componentsOf(std::string_view text) {
    // The loop runs while `start <= text.size()` so the text after the last separator is taken.
    // For example, "a//./b/" gives {"a","b"}: the empty and "." parts are dropped.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isPathSeparator(text[end])) {
            ++end;
        }
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Each part is prefixed with '/', so {"a","b"} becomes "/a/b" and an empty list becomes "". These
// strings, lowered, are the keys of `links_`.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += '/';
        text += part;
    }
    return text;
}

// "/x", "\x", "\\server\share": rooted.
bool isRooted(std::string_view text) {
    return !text.empty() && isPathSeparator(text[0]);
}

// Names Windows gives to devices, with or without an extension.
bool isDeviceName(std::string_view part) {
    // The stem is everything up to the first dot, lowered. "Con.txt" gives "con" and is refused,
    // as is "COM1.log"; "com0" and "com10" pass.
    const std::string stem = asciiLower(part.substr(0, part.find('.')));
    static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
    for (const char* device : kDevices) {
        if (stem == device) {
            return true;
        }
    }
    return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// One component of a name, as Windows would take it: not changed on the way (a trailing dot
// or blank is dropped there, so "data." would be "data"), no stream or drive (':'), nothing
// it refuses.
bool isPortableComponent(std::string_view part) {
    // ".." is refused in entry names; link text takes ".." under its own rules.
    if (part == "..") {
        return false;
    }
    // `componentsOf` never yields an empty part, so `back()` has a character to read.
    if (part.back() == '.' || part.back() == ' ') {
        return false;
    }
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and these characters are refused; bytes from 0x80 up, as in UTF-8, pass.
        if (byte < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
            c == '*') {
            return false;
        }
    }
    return !isDeviceName(part);
}

}  // namespace

std::string entryNameText(std::string_view raw, std::uint32_t generalPurposeFlags) {
    // Flagged or valid UTF-8 names are kept as they are. Otherwise ASCII bytes stay and each byte
    // from 0x80 up becomes its code page 437 character, encoded as UTF-8.
    if ((generalPurposeFlags & kUtf8NameFlag) != 0 || Utf8Codec::isValid(raw.data(), raw.size())) {
        return std::string(raw);
    }
    std::string text;
    text.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        Utf8Codec::append(byte < 0x80 ? char32_t{byte} : char32_t{kCodePage437[byte - 0x80]}, text);
    }
    return text;
}

bool ArchivePolicy::isAcceptableName(std::string_view name, bool isFolder) {
    // A rooted name or invalid UTF-8 is refused before the name is split.
    if (isRooted(name) || !Utf8Codec::isValid(name.data(), name.size())) {
        return false;
    }
    const std::vector<std::string> parts = componentsOf(name);
    for (const std::string& part : parts) {
        if (!isPortableComponent(part)) {
            return false;
        }
    }
    // A file needs at least one component. A folder with none, such as "./", is accepted as the
    // extraction root itself.
    return isFolder || !parts.empty();
}

bool ArchivePolicy::isAcceptableLinkText(std::string_view target) {
    // Link text must be non-empty, relative, and free of NUL and ':'.
    if (target.empty() || isRooted(target) || target.find('\0') != std::string_view::npos ||
        target.find(':') != std::string_view::npos) {
        return false;
    }
    const std::vector<std::string> parts = componentsOf(target);
    // ".." may only lead the text: "../../lib/x" passes and "lib/../x" is refused. Whether the
    // leading ".." parts climb out of the root is left to `resolve` in `admitLinkTarget`.
    const auto firstName = std::find_if(parts.begin(), parts.end(),
                                        [](const std::string& part) { return part != ".."; });
    return std::find(firstName, parts.end(), "..") == parts.end();
}

// Rebuilds `resolved` from scratch. ".." pops a component, and popping from an empty path fails.
// After each push, if the path so far is a recorded link, the link's folder and target are
// resolved in place of it, and the walk goes on from there. For example, a link "lib" with target
// "real" at the root turns "lib/x" into {"real","x"}.
bool ArchivePolicy::resolve(const std::vector<std::string>& parts,
                            std::vector<std::string>& resolved, int depth) const {
    resolved.clear();
    for (const std::string& part : parts) {
        if (part == "..") {
            if (resolved.empty()) {
                return false;
            }
            resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        const auto link = links_.find(asciiLower(joined(resolved)));
        if (link == links_.end()) {
            continue;
        }
        // Past 40 nested links the path is refused, which also ends a link that leads back to
        // itself.
        if (depth >= kMaxLinkDepth) {
            return false;
        }
        std::vector<std::string> pointed = link->second.folder;
        pointed.insert(pointed.end(), link->second.target.begin(), link->second.target.end());
        if (!resolve(pointed, resolved, depth + 1)) {
            return false;
        }
    }
    return true;
}

bool ArchivePolicy::admitEntry(const std::string& name, ZipEntryType type, std::uint64_t size) {
    if (!isAcceptableName(name, type == ZipEntryType::folder)) {
        return false;
    }
    // Names compare ignoring ASCII case, as they do on Windows: on Linux that can only refuse
    // more.
    std::vector<std::string> resolved;
    // Resolution runs through links admitted earlier, so an entry cannot climb above the root
    // through one.
    if (!resolve(componentsOf(name), resolved)) {
        return false;
    }
    // A link entry's size is the length of its target text, which is capped.
    if (type == ZipEntryType::link && size > kMaxLinkTargetSize) {
        return false;
    }
    ++entryCount_;
    // The sum stops at the largest value instead of wrapping, so a huge declared size cannot turn
    // into a small one.
    contentBytes_ = saturatingAdd(contentBytes_, size);
    return true;
}

bool ArchivePolicy::admitLinkTarget(const std::string& name, std::string_view target) {
    if (!isAcceptableLinkText(target)) {
        return false;
    }
    // The link's own folder is resolved without the link itself, so an earlier link in the folder
    // path is followed.
    std::vector<std::string> parts = componentsOf(name);
    if (parts.empty()) {
        return false;
    }
    Link link;
    link.target = componentsOf(target);
    const std::string linkName = parts.back();
    parts.pop_back();
    if (!resolve(parts, link.folder)) {
        return false;
    }
    std::vector<std::string> location = link.folder;
    location.push_back(linkName);
    const std::string key = asciiLower(joined(location));
    // The link is recorded before its location is resolved, so that `resolve` follows it to its
    // target. If the target climbs out of the root or loops, the link is erased again. For
    // example, "a/b" with target "../../x" pops "a" and then fails on the second "..".
    links_[key] = link;
    std::vector<std::string> pointed;
    if (!resolve(location, pointed)) {
        links_.erase(key);
        return false;
    }
    return true;
}

}  // namespace Launcher
