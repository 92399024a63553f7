#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/ResultCode.h"

namespace Launcher {

// Gives the value for a (section, key) position; the empty text means "no value".
using JsonValueSource = std::function<std::string(const char* section, const char* key)>;

// The text of document[section][key] when the root and the section are objects and the value
// is a JSON string; otherwise the empty text. Names match exactly.
std::string documentValue(const rapidjson::Document& document, const char* section,
                          const char* key);

// Base of the objects whose interesting content is a handful of strings at fixed two-level
// positions of a small JSON document. A derived class binds each of its string fields to a
// (section, key) position in its constructor; the base fills, clears and saves them.
class CJsonMapper {
public:
    CJsonMapper() = default;
    virtual ~CJsonMapper() = default;
    // The bindings hold the addresses of this object's own fields.
    CJsonMapper(const CJsonMapper&) = delete;
    CJsonMapper& operator=(const CJsonMapper&) = delete;

    // Empties every bound field.
    virtual void clear();
    // Fills each bound field for which the source has a non-empty value; other fields keep
    // theirs. `INVALID_PARAM` without a source.
    virtual RESULT_CODE assignFrom(const JsonValueSource& source);
    // Parses NUL-terminated UTF-8 JSON text and loads it; `FAIL_TO_PARSE_JSON` (fields
    // untouched) when the text is not one well-formed JSON document.
    virtual RESULT_CODE parse(const char* text);
    // Fills the bound fields from the string values of a parsed document.
    virtual RESULT_CODE loadDocument(const rapidjson::Document& document);
    // Reads, parses and loads a file; `FAIL_TO_PARSE_JSON` (fields untouched) when it cannot
    // be opened or parsed.
    virtual RESULT_CODE loadFile(const wchar_t* path);

    // The non-empty bound fields as pretty-printed JSON (four-space indent, no final line
    // break); empty when a field is not valid UTF-8.
    std::string toJson() const;
    // Writes `toJson` to the file, creating its folder. The file is replaced whole or left as
    // it was: `FAIL_TO_WRITE_FILE` when the path is null or shorter than four characters or
    // the text cannot be written in full.
    RESULT_CODE saveFile(const wchar_t* path) const;

protected:
    // Binds a field of the derived object to document[section][key]; the names must have
    // static storage. A field is bound once: false when it already is.
    bool bind(std::string* field, const char* section, const char* key);

private:
    struct Position {
        const char* section;
        const char* key;
    };
    std::unordered_map<std::string*, Position> bindings;
};

}  // namespace Launcher
