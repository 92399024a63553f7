/*
 * Parses the os-release format into a name-to-value map, reads the system's copy of that file and
 * picks the display name. readOsRelease feeds parseOsRelease, and prettyNameOf reads the map it
 * returns.
 */
#include "util/OsRelease.h"

#include <fstream>
#include <sstream>

#include "util/AsciiText.h"

namespace Launcher {

namespace {

std::string unquoted(const std::string& value) {
    // A value without a leading quote keeps its text, passed through trimRight with blank, tab and
    // carriage return.
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) {
        return std::string(trimRight(value, " \t\r"));
    }
    const char quote = value.front();
    std::string text;
    // Copying stops at the first unescaped matching quote and drops what follows; with no closing
    // quote the text runs to the line's end. Example: "a\"b" x yields a"b.
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == quote) {
            break;
        }
        if (quote == '"' && c == '\\' && i + 1 < value.size()) {
            text += value[++i];
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
    std::map<std::string, std::string> variables;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only leading blanks are skipped, so the name keeps any blanks before the equals sign; a
        // later line with the same name overwrites an earlier one.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        const std::size_t equals = line.find('=', start);
        if (equals == std::string::npos) {
            continue;
        }
        variables[line.substr(start, equals - start)] = unquoted(line.substr(equals + 1));
    }
    return variables;
}

std::optional<std::string> readOsRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path, std::ios::binary);
        // The first file that opens is returned, even when it is empty.
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            return content.str();
        }
    }
    return std::nullopt;
}

std::string prettyNameOf(const std::map<std::string, std::string>& variables) {
    const auto found = variables.find("PRETTY_NAME");
    return found == variables.end() || found->second.empty() ? std::string("Linux") : found->second;
}

}  // namespace Launcher
