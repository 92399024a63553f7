#pragma once

#include <cstdarg>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

// Text helpers shared by every part of the launcher. Paths and operating-system text are
// wide strings; JSON, log text, HTTP data and telemetry are narrow UTF-8. All functions are
// stateless and may be called from any thread; none throws except on allocation failure.

// Wide text to UTF-8. Null gives "". Text that is not valid (a lone surrogate, a value
// beyond U+10FFFF) gives "" and the log line "fail to convertString converter.to_bytes : ...".
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);

// UTF-8 to wide text (UTF-16 where wchar_t has 16 bits, UTF-32 otherwise). Null gives "".
// Malformed UTF-8 gives "" and the log line "fail to convertString : bad conversion".
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);

// Between wide text and the system's ANSI code page (UTF-8 on Linux). Never logs; what the
// code page cannot represent becomes its default character, what cannot be decoded becomes
// U+FFFD. Null or empty gives an empty result.
std::wstring AnsiToWide(const char* text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const wchar_t* text);
std::string WideToAnsi(const std::wstring& text);
std::string Utf8ToAnsi(const std::string& text);

// printf-style formatting without a length limit. An output the runtime cannot produce
// (an encoding error) gives "". The wide form's "%ls" takes a wide string on every target.
std::string FormatString(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args)
    __attribute__((format(gnu_printf, 1, 0)));
std::wstring FormatWString(const wchar_t* format, ...);
std::wstring FormatWStringV(const wchar_t* format, va_list args);

// Replaces every occurrence of `find` in `text`, left to right; text produced by a
// replacement is not searched again. A null or empty `find` changes nothing; a null
// `replacement` counts as "".
void ReplaceAll(std::string& text, const char* find, const char* replacement);

// Three-way comparison that folds A-Z to a-z, over at most `limit` characters. A null
// string counts as "".
int CompareNoCase(const char* left, const char* right,
                  std::size_t limit = std::numeric_limits<std::size_t>::max());

// Sets the process environment variable (inherited by children started later); a null or
// empty value removes it. True on success.
bool SetEnvVar(const wchar_t* name, const wchar_t* value);
// The value of the process environment variable, "" when unset.
std::wstring GetEnvVar(const wchar_t* name);

// The scrambled form of saved documents and telemetry batches: the key byte and 0x01, then
// every byte of the text XORed with the key. Binary: store and send it by its length.
std::string ScrambleText(std::string_view text);
// Reverses ScrambleText; a buffer without the two-byte header is returned as it is (plain
// files are accepted). Null or empty gives "".
std::string UnscrambleText(const void* data, std::size_t length);
