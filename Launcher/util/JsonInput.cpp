#include "util/JsonInput.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/Utf8Codec.h"

namespace Launcher {

namespace {

// Passes the parser's events on to the document, refusing nesting beyond the bound and
// strings that are no valid UTF-8 once their escapes are decoded (the parser lets a lone
// "\udc00" through as the bytes of a surrogate).
class BoundedDocumentBuilder {
public:
    BoundedDocumentBuilder(rapidjson::Document& document, unsigned maxNesting)
        : document_(document), maxNesting_(maxNesting) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool value) { return document_.Bool(value); }
    bool Int(int value) { return document_.Int(value); }
    bool Uint(unsigned value) { return document_.Uint(value); }
    bool Int64(std::int64_t value) { return document_.Int64(value); }
    bool Uint64(std::uint64_t value) { return document_.Uint64(value); }
    bool Double(double value) { return document_.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return Utf8Codec::isValid(text, length) && document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        return Utf8Codec::isValid(text, length) && document_.Key(text, length, copy);
    }
    bool StartObject() { return enter() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --depth_;
        return document_.EndObject(members);
    }
    bool StartArray() { return enter() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --depth_;
        return document_.EndArray(elements);
    }

private:
    bool enter() { return ++depth_ <= maxNesting_; }

    rapidjson::Document& document_;
    const unsigned maxNesting_;
    unsigned depth_ = 0;
};

// Iterative: the parser keeps its own stack on the heap instead of recursing per level.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

constexpr std::size_t kReadBlockSize = 64 * 1024;

}  // namespace

bool parseJson(const char* text, std::size_t length, rapidjson::Document& document,
               const JsonBounds& bounds) {
    document.SetNull();
    if (text == nullptr || length > bounds.maxBytes) {
        return false;
    }
    // A NUL would end the text early for the parser, hiding whatever follows it: refused,
    // unless the text is meant to end there.
    if (const void* nul = std::memchr(text, '\0', length)) {
        if (!bounds.nulEndsText) {
            return false;
        }
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    }
    bool parsed = false;
    auto generator = [&](rapidjson::Document& target) {
        // Read as it is: a byte-order mark is no JSON and is refused like any stray byte.
        rapidjson::MemoryStream stream(text, length);
        BoundedDocumentBuilder builder(target, bounds.maxNesting);
        rapidjson::Reader reader;
        parsed = !reader.Parse<kParseFlags>(stream, builder).IsError();
        return parsed;
    };
    document.Populate(generator);
    return parsed;
}

bool parseJson(const std::string& text, rapidjson::Document& document, const JsonBounds& bounds) {
    return parseJson(text.data(), text.size(), document, bounds);
}

bool parseJsonFile(std::FILE* file, rapidjson::Document& document, const JsonBounds& bounds) {
    document.SetNull();
    if (file == nullptr) {
        return false;
    }
    std::string text;
    char block[kReadBlockSize];
    while (text.size() <= bounds.maxBytes) {
        const std::size_t wanted = std::min(sizeof(block), bounds.maxBytes + 1 - text.size());
        const std::size_t got = std::fread(block, 1, wanted, file);
        text.append(block, got);
        if (got < wanted) {
            break;
        }
    }
    if (std::ferror(file) != 0) {
        return false;
    }
    return parseJson(text, document, bounds);
}

}  // namespace Launcher
