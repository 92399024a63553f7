#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdio>
#include <string>

// The one way a JSON document from outside the program (a server's answer, a saved or
// compiled-in file) becomes a parsed document. Such text is hostile until proven otherwise:
// its size, its nesting and its encoding are bounded before anything reads a value, and the
// parser never recurses, so no input can exhaust the stack.
namespace Launcher {

// The largest document accepted. Every document of the launcher is a few kilobytes; the bound
// keeps the parsed form of a hostile one to a few megabytes.
inline constexpr std::size_t kMaxJsonDocumentBytes = 1024 * 1024;
// The deepest nesting of arrays and objects accepted (the root counts as 1). The launcher's
// documents nest four levels at most.
inline constexpr unsigned kMaxJsonNesting = 64;

// The bounds one parse holds a text to.
struct JsonBounds {
    std::size_t maxBytes;  // longest text accepted
    unsigned maxNesting;   // deepest nesting of arrays and objects accepted (the root counts as 1)
    // A NUL byte ends the text instead of refusing it: what an interrupted write of a file
    // the program wrote itself leaves at its end (the disk gave the space, not yet the bytes).
    bool nulEndsText;
};

// A server's answer, a saved copy of one, a compiled-in document.
inline constexpr JsonBounds kOutsideJson{kMaxJsonDocumentBytes, kMaxJsonNesting, false};
// Files the launcher's own components write (the app loader's store, the version records):
// trusted more than a server's bytes, but still bounded. The app loader's store grows with
// the game's use of it, so it gets room far beyond the launcher's own documents; the parse is
// iterative, so the nesting is bounded by memory only, kept here to a few megabytes.
inline constexpr JsonBounds kOwnFileJson{64 * 1024 * 1024, 64 * 1024, true};

// Parses `text` as exactly one JSON value into `document`. False, with `document` null, when
// the text is longer than the bound, holds a NUL byte (unless a NUL ends the text), is not
// well-formed UTF-8 (also where a string's \u escapes would make it so), nests deeper than
// the bound, or is not one well-formed JSON value (no comments, no trailing commas, no
// byte-order mark).
bool parseJson(const char* text, std::size_t length, rapidjson::Document& document,
               const JsonBounds& bounds = kOutsideJson);
bool parseJson(const std::string& text, rapidjson::Document& document,
               const JsonBounds& bounds = kOutsideJson);

// Reads `file` from its position to its end and parses what it read as `parseJson` does;
// false also when reading fails. Never reads more than one byte past the size bound.
bool parseJsonFile(std::FILE* file, rapidjson::Document& document,
                   const JsonBounds& bounds = kOutsideJson);

}  // namespace Launcher
