// The text conversions every outside text goes through: UTF-8 and the ANSI code page to wide
// text and back, the scrambled form of saved files, replacement and comparison. What converts
// must convert back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "util/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A text, then a search text and its replacement.
    const auto parts = LauncherFuzz::splitAtNul(data, size, 3);
    const std::string& text = parts[0];

    const std::wstring wide = Utf8ToWide(text);
    if (!wide.empty() && WideToUtf8(wide) != text) {
        std::abort();
    }
    const std::wstring fromAnsi = AnsiToWide(text);
    (void)WideToAnsi(fromAnsi);
    (void)Utf8ToAnsi(text);
    // Wide text from raw input, lone surrogates and values past U+10FFFF included.
    std::wstring raw;
    for (std::size_t i = 0; i + sizeof(wchar_t) <= text.size(); i += sizeof(wchar_t)) {
        wchar_t c;
        std::memcpy(&c, text.data() + i, sizeof(c));
        raw.push_back(c);
    }
    const std::string utf8 = WideToUtf8(raw);
    if (!utf8.empty() && Utf8ToWide(utf8) != raw) {
        std::abort();
    }

    const std::string scrambled = ScrambleText(text);
    if (UnscrambleText(scrambled.data(), scrambled.size()) != text) {
        std::abort();
    }
    (void)UnscrambleText(text.data(), text.size());

    std::string replaced = text;
    ReplaceAll(replaced, parts[1].c_str(), parts[2].c_str());
    const int forward = CompareNoCase(text.c_str(), parts[1].c_str());
    const int backward = CompareNoCase(parts[1].c_str(), text.c_str());
    if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) {
        std::abort();
    }
    (void)FormatString("%s|%zu", text.c_str(), text.size());
    return 0;
}
