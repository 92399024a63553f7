/*
 * Turns rapidjson values into JSON text, either compact or indented. It also builds string values
 * whose bytes are copied into a document's allocator, so the source text may go away.
 */
#include "util/JsonText.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Launcher {

std::string compactJson(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    // The buffer is local, so its bytes are copied into the returned string before the function
    // ends.
    return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Value jsonString(std::string_view text, rapidjson::Document::AllocatorType& alloc) {
    // The explicit length keeps any bytes after an embedded NUL.
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}

rapidjson::Value jsonStringArray(const std::vector<std::string>& texts,
                                 rapidjson::Document::AllocatorType& alloc) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (const std::string& text : texts) {
        array.PushBack(jsonString(text, alloc), alloc);
    }
    return array;
}

std::string indentedJson(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Launcher
