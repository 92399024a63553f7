#pragma once

#include <cstddef>
#include <string>

// Strict or lenient conversion between UTF-8 and wide text. Wide text is UTF-16 where
// wchar_t has 16 bits (Windows) and UTF-32 otherwise. Strict mode fails on malformed input
// (overlong forms, surrogates, values beyond U+10FFFF, truncated sequences); lenient mode
// substitutes U+FFFD when decoding and '?' when encoding and never fails.
namespace Utf8Codec {

// Whether the bytes are well-formed UTF-8 in the strict sense above.
bool isValid(const char* bytes, std::size_t length);
bool decode(const char* bytes, std::size_t length, bool strict, std::wstring& out);
bool encode(const wchar_t* text, std::size_t length, bool strict, std::string& out);
// Appends the UTF-8 form of one Unicode scalar value (not a surrogate, at most U+10FFFF; the
// caller has checked it) to `out`.
void append(char32_t codePoint, std::string& out);

}  // namespace Utf8Codec
