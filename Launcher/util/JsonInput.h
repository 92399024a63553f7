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

// Parses `text` as exactly one JSON value into `document`. False, with `document` null, when
// the text is longer than kMaxJsonDocumentBytes, holds a NUL byte, is not well-formed UTF-8
// (also where a string's \u escapes would make it so), nests deeper than kMaxJsonNesting, or
// is not one well-formed JSON value (no comments, no trailing commas, no byte-order mark).
bool parseJson(const char* text, std::size_t length, rapidjson::Document& document);
bool parseJson(const std::string& text, rapidjson::Document& document);

// Reads `file` from its position to its end and parses what it read as `parseJson` does;
// false also when reading fails. Never reads more than one byte past the size bound.
bool parseJsonFile(std::FILE* file, rapidjson::Document& document);

}  // namespace Launcher
