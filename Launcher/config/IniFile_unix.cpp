/*
 * Reads one value from an INI file line by line, following the profile-reader rules the header
 * states. Each section header switches whether the lines after it are looked at. The first line in
 * the wanted section whose key matches ends the search, and running out of lines gives the empty
 * text.
 */
#include <fstream>
#include <string_view>

#include "config/IniFile.h"
#include "util/AsciiText.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::string_view kBlanks = " \t\r";

// Names in the file are matched like the Windows reader does, ignoring letter case.
bool sameName(std::string_view a, const std::string& b) {
    // Sizes are compared first, so names of different length never reach the compare that ignores
    // letter case.
    return a.size() == b.size() && CompareNoCase(std::string(a).c_str(), b.c_str()) == 0;
}

std::string_view withoutEnclosingQuotes(std::string_view value) {
    // Quotes are dropped only when both ends carry the same kind, so "a' stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::wstring readProfileString(const std::wstring& iniPath, const std::wstring& section,
                               const std::wstring& key) {
    std::ifstream file(WideToUtf8(iniPath.c_str()), std::ios::binary);
    if (!file) {
        return {};
    }
    const std::string wantedSection = WideToUtf8(section.c_str());
    const std::string wantedKey = WideToUtf8(key.c_str());

    bool inWantedSection = false;
    bool firstLine = true;
    std::string line;
    while (std::getline(file, line)) {
        std::string_view text = line;
        // A three-byte prefix is stripped from the first line only.
        if (firstLine && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        }
        firstLine = false;
        text = trim(text, kBlanks);
        if (text.empty() || text.front() == ';') {
            continue;
        }
        if (text.front() == '[') {
            text.remove_prefix(1);
            const auto close = text.rfind(']');
            // The name is the text before the last ']'; a header naming another section turns
            // matching off until the next header.
            inWantedSection = sameName(trim(text.substr(0, close), kBlanks), wantedSection);
            continue;
        }
        if (!inWantedSection) {
            continue;
        }
        const auto equals = text.find('=');
        if (!sameName(trim(text.substr(0, equals), kBlanks), wantedKey)) {
            continue;
        }
        // A key line without '=' is matched by its whole text and gives the empty value, ending
        // the search instead of continuing it.
        if (equals == std::string_view::npos) {
            return {};
        }
        const std::string value(withoutEnclosingQuotes(trim(text.substr(equals + 1), kBlanks)));
        std::wstring wide = Utf8ToWide(value.c_str());
        // A value of 260 or more characters is cut to 259, leaving room for the terminating NUL.
        if (wide.size() >= kProfileBufferChars) {
            wide.resize(kProfileBufferChars - 1);
        }
        return wide;
    }
    return {};
}

}  // namespace Launcher
