/*
 * Maps string fields of derived objects to two-level section and key positions of a JSON document.
 * Derived constructors call bind; parse and loadFile turn text or a file into a document,
 * loadDocument wraps documentValue as a source, and assignFrom copies each non-empty value into
 * its field. toJson rebuilds the sections from the non-empty fields, and saveFile writes that
 * text. The bindings map holds raw field addresses, so each mapper is tied to the object that owns
 * those fields.
 */
#include "config/JsonMapper.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <cstring>

#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "util/JsonInput.h"
#include "util/Utf8Codec.h"

namespace Launcher {

std::string documentValue(const rapidjson::Document& document, const char* section,
                          const char* key) {
    if (!document.IsObject()) {
        return {};
    }
    const auto sectionMember = document.FindMember(section);
    if (sectionMember == document.MemberEnd() || !sectionMember->value.IsObject()) {
        return {};
    }
    const auto keyMember = sectionMember->value.FindMember(key);
    if (keyMember == sectionMember->value.MemberEnd() || !keyMember->value.IsString()) {
        return {};
    }
    return std::string(keyMember->value.GetString(), keyMember->value.GetStringLength());
}

bool CJsonMapper::bind(std::string* field, const char* section, const char* key) {
    // emplace leaves an existing entry untouched, so binding the same field a second time keeps
    // its first position and returns false.
    return bindings.emplace(field, Position{section, key}).second;
}

void CJsonMapper::clear() {
    for (auto& [field, position] : bindings) {
        field->clear();
    }
}

RESULT_CODE CJsonMapper::assignFrom(const JsonValueSource& source) {
    if (!source) {
        return INVALID_PARAM;
    }
    for (auto& [field, position] : bindings) {
        std::string value = source(position.section, position.key);
        // An empty value counts as no value: a document without the key, or with a non-string
        // there, leaves a field's earlier text in place.
        if (!value.empty()) {
            *field = std::move(value);
        }
    }
    return SUCCESS;
}

RESULT_CODE CJsonMapper::parse(const char* text) {
    if (text == nullptr) {
        return FAIL_TO_PARSE_JSON;
    }
    rapidjson::Document document;
    // When parsing fails, assignFrom never runs, so every bound field keeps its value.
    if (!parseJson(text, std::strlen(text), document)) {
        return FAIL_TO_PARSE_JSON;
    }
    return loadDocument(document);
}

RESULT_CODE CJsonMapper::loadDocument(const rapidjson::Document& document) {
    return assignFrom([&document](const char* section, const char* key) {
        return documentValue(document, section, key);
    });
}

RESULT_CODE CJsonMapper::loadFile(const wchar_t* path) {
    if (path == nullptr) {
        return FAIL_TO_PARSE_JSON;
    }
    rapidjson::Document document;
    {
        _Util::FilePtr file(path, "rb");
        if (!file) {
            return FAIL_TO_PARSE_JSON;
        }
        // Only the launcher's own records are read from files.
        if (!parseJsonFile(file.get(), document, kOwnFileJson)) {
            return FAIL_TO_PARSE_JSON;
        }
    }
    return loadDocument(document);
}

std::string CJsonMapper::toJson() const {
    rapidjson::Document root(rapidjson::kObjectType);
    auto& allocator = root.GetAllocator();
    for (const auto& [field, position] : bindings) {
        if (field->empty()) {
            continue;
        }
        std::wstring decoded;
        // A single field that is not valid UTF-8 makes the whole result empty, and saveFile treats
        // that as a failure.
        if (!Utf8Codec::decode(field->data(), field->size(), true, decoded)) {
            return {};
        }
        // A section is created on first use and looked up again to get its iterator. StringRef
        // stores the names by pointer, which is why bind needs names with static storage.
        auto section = root.FindMember(position.section);
        if (section == root.MemberEnd()) {
            root.AddMember(rapidjson::StringRef(position.section),
                           rapidjson::Value(rapidjson::kObjectType), allocator);
            section = root.FindMember(position.section);
        }
        section->value.AddMember(
            rapidjson::StringRef(position.key),
            rapidjson::Value(field->data(), static_cast<rapidjson::SizeType>(field->size())),
            allocator);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    root.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

RESULT_CODE CJsonMapper::saveFile(const wchar_t* path) const {
    if (path == nullptr || tooShortToTouch(path)) {
        return FAIL_TO_WRITE_FILE;
    }
    const std::string text = toJson();
    // Only a decode failure gives empty text here; with no non-empty fields, toJson still writes
    // an empty object.
    if (text.empty()) {
        return FAIL_TO_WRITE_FILE;
    }
    // Replaced as a whole: a failure at any point leaves the previous record whole.
    return writeFileBytes(text.data(), text.size(), path) ? SUCCESS : FAIL_TO_WRITE_FILE;
}

}  // namespace Launcher
