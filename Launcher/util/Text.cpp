/*
 * Implements the platform-neutral text helpers. UTF-8 conversion goes through Utf8Codec and logs
 * on failure. printf-style formatting is measured before it is written. The file also holds
 * substring replacement, case-folded comparison and scrambling behind a two-byte header. The
 * std::string overloads of the ANSI conversions and Utf8ToAnsi only route to the per-platform
 * pointer forms.
 */
#include "util/Text.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "deploy/DeploymentSettings.h"
#include "util/AsciiText.h"
#include "util/Diagnostic.h"
#include "util/Utf8Codec.h"

namespace {

// The converters of the standard library reported every failure as "bad conversion"; the
// log keeps that wording so existing log readers still match it.
constexpr const char* kToBytesFailure = "fail to convertString converter.to_bytes : bad conversion";
constexpr const char* kFromBytesFailure = "fail to convertString : bad conversion";

constexpr unsigned char kScrambleHeaderSecond = 0x01;

// Runs the codec with true, logs the kept failure wording when the codec reports failure, and
// returns whatever the codec left in out.
std::string toUtf8(const wchar_t* text, std::size_t length) {
    std::string out;
    if (!Utf8Codec::encode(text, length, true, out)) {
        _Util::writeDiagnostic(kToBytesFailure);
    }
    return out;
}

std::wstring fromUtf8(const char* text, std::size_t length) {
    std::wstring out;
    if (!Utf8Codec::decode(text, length, true, out)) {
        _Util::writeDiagnostic(kFromBytesFailure);
    }
    return out;
}

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    // A null pointer returns empty without logging; an empty string still goes through the codec.
    return toUtf8(text, std::wcslen(text));
}

std::string WideToUtf8(const std::wstring& text) {
    return toUtf8(text.data(), text.size());
}

std::wstring Utf8ToWide(const char* text) {
    if (text == nullptr) {
        return {};
    }
    return fromUtf8(text, std::strlen(text));
}

std::wstring Utf8ToWide(const std::string& text) {
    return fromUtf8(text.data(), text.size());
}

std::wstring AnsiToWide(const std::string& text) {
    // c_str() makes the platform conversion stop at the first embedded NUL.
    return AnsiToWide(text.c_str());
}

std::string WideToAnsi(const std::wstring& text) {
    return WideToAnsi(text.c_str());
}

std::string Utf8ToAnsi(const std::string& text) {
    // Malformed UTF-8 logs and yields an empty result before the code page is used.
    return WideToAnsi(Utf8ToWide(text));
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = FormatStringV(format, args);
    va_end(args);
    return result;
}

std::string FormatStringV(const char* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    va_list measureArgs;
    // A va_list is consumed by use, so the measuring and writing calls each get their own copy and
    // args stays untouched for the caller's va_end.
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    // Zero covers an empty output as well as an error, so both give "".
    if (length <= 0) {
        return {};
    }
    // One extra byte holds the NUL that vsnprintf writes: with "%d-%s", 42, "ab" the length is 5,
    // the buffer 6, and the resize leaves "42-ab".
    std::string result(static_cast<std::size_t>(length) + 1, '\0');
    va_list writeArgs;
    va_copy(writeArgs, args);
    const int written = std::vsnprintf(result.data(), result.size(), format, writeArgs);
    va_end(writeArgs);
    if (written < 0) {
        return {};
    }
    result.resize(static_cast<std::size_t>(length));
    return result;
}

std::wstring FormatWString(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring result = FormatWStringV(format, args);
    va_end(args);
    return result;
}

void ReplaceAll(std::string& text, const char* find, const char* replacement) {
    if (find == nullptr || *find == '\0') {
        return;
    }
    const std::size_t findLength = std::strlen(find);
    const char* with = replacement != nullptr ? replacement : "";
    const std::size_t withLength = std::strlen(with);
    std::size_t pos = 0;
    while ((pos = text.find(find, pos, findLength)) != std::string::npos) {
        text.replace(pos, findLength, with, withLength);
        // Skipping past the inserted text stops it from being searched again: "aaa" with "a"
        // replaced by "aa" becomes six a's, not an endless loop.
        pos += withLength;
    }
}

int CompareNoCase(const char* left, const char* right, std::size_t limit) {
    const char* a = left != nullptr ? left : "";
    const char* b = right != nullptr ? right : "";
    for (std::size_t i = 0; i < limit; ++i) {
        const auto ca = static_cast<unsigned char>(asciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(asciiLower(b[i]));
        if (ca != cb) {
            // Bytes compare as unsigned, so characters above 0x7F sort after ASCII.
            return ca < cb ? -1 : 1;
        }
        // Equal so far and both at their NUL means the strings are equal.
        if (ca == '\0') {
            return 0;
        }
    }
    return 0;
}

std::string ScrambleText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(static_cast<char>(Deployment::kScrambleKey));
    out.push_back(static_cast<char>(kScrambleHeaderSecond));
    for (char c : text) {
        // A text byte equal to the key becomes 0, which is why the result is binary.
        out.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ Deployment::kScrambleKey));
    }
    return out;
}

std::string UnscrambleText(const void* data, std::size_t length) {
    if (data == nullptr || length == 0) {
        return {};
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const bool scrambled =
        length >= 2 && bytes[0] == Deployment::kScrambleKey && bytes[1] == kScrambleHeaderSecond;
    // Buffers without the header, including one-byte ones, are copied unchanged.
    if (!scrambled) {
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    std::string out;
    out.reserve(length - 2);
    for (std::size_t i = 2; i < length; ++i) {
        out.push_back(static_cast<char>(bytes[i] ^ Deployment::kScrambleKey));
    }
    return out;
}
