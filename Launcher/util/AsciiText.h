#pragma once

#include <string>
#include <string_view>

// Small text shapes read from files and servers: trimming a set of characters and folding
// ASCII letters. Header-only and free of every other launcher part, so the signature library
// (which links nothing of the launcher) can use it too. Bytes outside A-Z are left as they
// are: UTF-8 sequences and the C library's locale play no part. Any thread.

// The text without the leading characters that appear in `characters`.
inline std::string_view trimLeft(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}
inline std::wstring_view trimLeft(std::wstring_view text, std::wstring_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    return first == std::wstring_view::npos ? std::wstring_view() : text.substr(first);
}

// The text without the trailing characters that appear in `characters`.
inline std::string_view trimRight(std::string_view text, std::string_view characters) {
    const std::size_t last = text.find_last_not_of(characters);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}
inline std::wstring_view trimRight(std::wstring_view text, std::wstring_view characters) {
    const std::size_t last = text.find_last_not_of(characters);
    return last == std::wstring_view::npos ? std::wstring_view() : text.substr(0, last + 1);
}

// Both ends trimmed of the same characters; a text of nothing else gives "".
inline std::string_view trim(std::string_view text, std::string_view characters) {
    return trimRight(trimLeft(text, characters), characters);
}
inline std::wstring_view trim(std::wstring_view text, std::wstring_view characters) {
    return trimRight(trimLeft(text, characters), characters);
}

// A-Z folded to a-z; every other byte unchanged.
constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = asciiLower(c);
    }
    return lower;
}
