/*
 * Converts between UTF-8 bytes and wide strings one code point at a time. readSequence is the only
 * validator: isValid runs it to the end, and decode appends each code point it yields through
 * appendWide, which splits values above U+FFFF into surrogate pairs when wchar_t has 16 bits.
 * encode joins such pairs back, rejects or replaces lone surrogates and out-of-range values, and
 * emits bytes through append.
 */
#include "util/Utf8Codec.h"

#include <cstdint>

namespace Utf8Codec {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool isSurrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void appendWide(char32_t cp, std::wstring& out) {
    // U+1F600 becomes 0xF600, split into high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 =
    // 0xDE00.
    if (kWideIsUtf16 && cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

// Reads one well-formed sequence at `pos`; on success stores the code point and advances.
// The bounds on the second byte exclude overlong forms, surrogates and values past U+10FFFF.
bool readSequence(const unsigned char* bytes, std::size_t length, std::size_t& pos, char32_t& cp) {
    const unsigned char lead = bytes[pos];
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    }
    std::size_t count = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only carry values below 0x80, which are overlong
    // in two bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return false;
    }
    // The lead plus its count continuation bytes need count + 1 bytes; callers keep pos below
    // length, so the subtraction cannot wrap.
    if (length - pos <= count) {
        return false;
    }
    const unsigned char second = bytes[pos + 1];
    if (second < low || second > high) {
        return false;
    }
    for (std::size_t i = 1; i <= count; ++i) {
        const unsigned char next = bytes[pos + i];
        if (!isContinuation(next)) {
            return false;
        }
        // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += count + 1;
    return true;
}

}  // namespace

void append(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC is below 0x10000, so it takes three bytes: E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isValid(const char* bytes, std::size_t length) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < length) {
        if (!readSequence(data, length, pos, cp)) {
            return false;
        }
    }
    return true;
}

// Empty input gives an empty string and true.
bool decode(const char* bytes, std::size_t length, bool strict, std::wstring& out) {
    out.clear();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t pos = 0;
    while (pos < length) {
        char32_t cp = 0;
        if (readSequence(data, length, pos, cp)) {
            appendWide(cp, out);
            continue;
        }
        if (strict) {
            // A strict failure leaves out empty rather than holding a partial result.
            out.clear();
            return false;
        }
        appendWide(kReplacement, out);
        // The bad byte and any continuation bytes after it are skipped together, so one broken
        // sequence, or a run such as 80 80 80, yields a single U+FFFD.
        ++pos;
        while (pos < length && isContinuation(data[pos])) {
            ++pos;
        }
    }
    return true;
}

bool encode(const wchar_t* text, std::size_t length, bool strict, std::string& out) {
    out.clear();
    for (std::size_t pos = 0; pos < length; ++pos) {
        // With a 32-bit signed wchar_t a negative unit becomes a value above 0x10FFFF and is
        // rejected below.
        char32_t cp = static_cast<std::uint32_t>(text[pos]) & (kWideIsUtf16 ? 0xFFFFu : ~0u);
        // A high surrogate is joined only when a low one follows; otherwise it stays lone and
        // fails strict mode or becomes '?'.
        if (kWideIsUtf16 && cp >= 0xD800 && cp <= 0xDBFF && pos + 1 < length) {
            const char32_t next = static_cast<std::uint32_t>(text[pos + 1]) & 0xFFFFu;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++pos;
            }
        }
        if (isSurrogate(cp) || cp > 0x10FFFF) {
            if (strict) {
                out.clear();
                return false;
            }
            out.push_back('?');
            continue;
        }
        append(cp, out);
    }
    return true;
}

}  // namespace Utf8Codec
