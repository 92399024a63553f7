/*
 * Path text helpers for both targets that work on text alone and never touch the file system; '/'
 * and '\' both count as separators. The parent and name splits share one search for the last
 * separator before the final character, so a trailing separator stays with the name and a folder
 * path splits into its parent and its own name. Folder texts are normalised to one trailing native
 * separator, which joining relies on.
 */
#include "fs/PathText.h"

#include "util/Platform.h"

namespace Launcher {

namespace {

template <typename Text>
typename Text::size_type lastInnerSeparator(const Text& path) {
    // Zero or one characters leave no position before the final character to hold a separator.
    if (path.size() < 2) {
        return Text::npos;
    }
    // The test happens before the decrement, so the first index checked is size - 2 and the last
    // is 0. For "a/b/" (size 4), index 2 is 'b' and index 1 is '/', which gives parent "a/" and
    // name "b/".
    for (auto pos = path.size() - 1; pos-- > 0;) {
        if (isPathSeparator(path[pos])) {
            return pos;
        }
    }
    return Text::npos;
}

template <typename Text>
Text parentOf(const Text& path) {
    const auto pos = lastInnerSeparator(path);
    return pos == Text::npos ? Text() : path.substr(0, pos + 1);
}

template <typename Text>
Text nameOf(const Text& path) {
    const auto pos = lastInnerSeparator(path);
    return pos == Text::npos ? path : path.substr(pos + 1);
}

}  // namespace

bool isPathSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}
bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

std::wstring parentPath(const std::wstring& path) {
    return parentOf(path);
}
std::string parentPath(const std::string& path) {
    return parentOf(path);
}
std::wstring fileName(const std::wstring& path) {
    return nameOf(path);
}
std::string fileName(const std::string& path) {
    return nameOf(path);
}

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The explicit length 4 keeps the NUL in the set; a literal alone would end before it.
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

bool pathStartsWithNoCase(const std::wstring& path, const std::wstring& prefix) {
    // Only ASCII letters are folded; every other character must match exactly.
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; };
    if (path.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (fold(path[i]) != fold(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool tooShortToTouch(const std::wstring& path) {
    return path.size() <= 3;
}

std::wstring withoutTrailingSeparators(const std::wstring& path) {
    auto end = path.size();
    // For "C:\x\\" this stops at "C:\x"; a text of separators only shrinks to "".
    while (end > 0 && isPathSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

std::wstring asFolderPath(const std::wstring& path) {
    std::wstring folder = withoutTrailingSeparators(path);
    // A path made of separators only is the root folder ("/" on Linux), not an empty path.
    if (!folder.empty() || !path.empty()) {
        folder.push_back(Platform::kPathSeparator);
    }
    return folder;
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& name) {
    // An empty folder gives an empty text rather than the bare name as a relative path.
    if (folder.empty()) {
        return {};
    }
    if (name.empty()) {
        return folder;
    }
    return asFolderPath(folder) + name;
}

std::wstring joinArguments(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line.push_back(L' ');
        }
        line += arguments[i];
    }
    return line;
}

}  // namespace Launcher
