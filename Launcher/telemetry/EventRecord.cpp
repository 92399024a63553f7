/*
 * Builds telemetry event records as rapidjson documents and provides the constructors for each
 * event in the catalogue. Each constructor starts a record with `setEvent`, which resets the
 * document, then chains typed setters. Every setter goes through `fieldSlot`, which creates "~"
 * when needed and returns the slot named by a type letter, '@' and the field name. An existing
 * slot is reused, so setting a field twice overwrites it instead of adding a duplicate member. All
 * texts are copied with the document's allocator and live as long as the record, which is
 * move-only and returned by value.
 */
#include "telemetry/EventRecord.h"

#include <cstring>

#include "util/JsonText.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Holds every typed field. The reset in `setEvent` removes it along with everything else.
constexpr char kFieldsMember[] = "~";

// The first `kMaxReceivedTextCopy` bytes of a received text, cut before a UTF-8 sequence
// rather than inside one, with its whole length noted; a shorter text as it is.
std::string excerpt(const std::string& text) {
    if (text.size() <= Events::kMaxReceivedTextCopy) {
        return text;
    }
    std::size_t end = Events::kMaxReceivedTextCopy;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on a lead byte, which
    // is then left out. For example, in a 5000-byte text where byte 4096 continues a 2-byte
    // sequence that starts at 4095, `end` becomes 4095 and the result is 4095 bytes plus "...
    // (5000 bytes)".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

EventRecord::EventRecord() = default;
EventRecord::EventRecord(EventRecord&&) noexcept = default;
EventRecord& EventRecord::operator=(EventRecord&&) noexcept = default;
EventRecord::~EventRecord() = default;

// `SetObject` drops all earlier members, including a "~" that `fieldSlot` may already have
// created. Call this first, before any setter.
EventRecord& EventRecord::setEvent(const char* logClass, const char* logName) {
    document_.SetObject();
    auto& allocator = document_.GetAllocator();
    document_.AddMember("LogClass", rapidjson::Value(logClass, allocator), allocator);
    document_.AddMember("LogName", rapidjson::Value(logName, allocator), allocator);
    return *this;
}

rapidjson::Value& EventRecord::fieldSlot(char typeLetter, const char* field) {
    auto& allocator = document_.GetAllocator();
    // A field added before `setEvent` still lands in a well-formed record.
    if (!document_.IsObject()) {
        document_.SetObject();
    }
    // "~" is created empty only on first use, so a record with no fields has no "~" member at all.
    if (!document_.HasMember(kFieldsMember)) {
        document_.AddMember(kFieldsMember, rapidjson::Value(rapidjson::kObjectType), allocator);
    }
    rapidjson::Value& fields = document_[kFieldsMember];
    // A "~" of another type, for example one written through `document()`, is replaced by an empty
    // object and its value is lost.
    if (!fields.IsObject()) {
        fields.SetObject();
    }
    // For example, `fieldSlot('s', "url")` gives the member name "s@url".
    std::string name(1, typeLetter);
    name += '@';
    name += field;
    // By name, not by comparing iterators: C++20 finds rapidjson's comparison of two mutable
    // member iterators ambiguous.
    if (fields.HasMember(name.c_str())) {
        return fields[name.c_str()];
    }
    // A new slot starts as null and is appended, so it is the last member. The returned reference
    // should be used at once, before another member is added to "~".
    fields.AddMember(rapidjson::Value(name.c_str(), allocator), rapidjson::Value(), allocator);
    return (fields.MemberEnd() - 1)->value;
}

EventRecord& EventRecord::setText(const char* field, const char* text) {
    rapidjson::Value& slot = fieldSlot('s', field);
    if (text == nullptr) {
        slot.SetNull();
    } else {
        // The length comes from `strlen`, so the stored text ends at the first NUL.
        slot.SetString(text, static_cast<rapidjson::SizeType>(std::strlen(text)),
                       document_.GetAllocator());
    }
    return *this;
}

EventRecord& EventRecord::setText(const char* field, const std::string& text) {
    // The length is passed explicitly, so NUL bytes embedded in the std::string are kept.
    fieldSlot('s', field)
        .SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                   document_.GetAllocator());
    return *this;
}

EventRecord& EventRecord::setTextW(const char* field, const wchar_t* text) {
    if (text == nullptr) {
        // Routes to the `const char*` overload, which stores JSON null.
        return setText(field, nullptr);
    }
    return setText(field, WideToUtf8(text));
}

EventRecord& EventRecord::setTextW(const char* field, const std::wstring& text) {
    // `c_str` makes the conversion stop at the first embedded NUL of the wide string.
    return setText(field, WideToUtf8(text.c_str()));
}

EventRecord& EventRecord::setTexts(
    std::initializer_list<std::pair<const char*, const char*>> fields) {
    // Pairs are applied in order, so a field that appears twice keeps the later text.
    for (const auto& [field, text] : fields) {
        setText(field, text);
    }
    return *this;
}

EventRecord& EventRecord::setInt(const char* field, std::int64_t value) {
    // `setInt` and `setUInt` share the 'l' letter, so either one overwrites a value set by the
    // other for the same field.
    fieldSlot('l', field).SetInt64(value);
    return *this;
}

EventRecord& EventRecord::setUInt(const char* field, std::uint64_t value) {
    fieldSlot('l', field).SetUint64(value);
    return *this;
}

EventRecord& EventRecord::setJson(const char* field, const rapidjson::Value& value) {
    // Signed is tried before unsigned, so a number that fits in int64 goes through `setInt`. For
    // example, 5 gives l@field 5, while 2^63 fits only in uint64 and goes through `setUInt`.
    if (value.IsBool()) {
        return setInt(field, value.GetBool() ? 1 : 0);
    }
    if (value.IsInt64()) {
        return setInt(field, value.GetInt64());
    }
    if (value.IsUint64()) {
        return setUInt(field, value.GetUint64());
    }
    // Strings, floating-point numbers and null fall through every branch below, so not even an
    // empty slot is created for them.
    auto& allocator = document_.GetAllocator();
    if (value.IsObject()) {
        const std::string text = compactJson(value);
        fieldSlot('j', field)
            .SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    } else if (value.IsArray()) {
        // Each element becomes its own compact text. For example, [1,{"a":2}] is stored as the
        // array ["1","{\"a\":2}"].
        rapidjson::Value texts(rapidjson::kArrayType);
        for (const auto& element : value.GetArray()) {
            const std::string text = compactJson(element);
            texts.PushBack(
                rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()),
                                 allocator),
                allocator);
        }
        // rapidjson's assignment moves the array into the slot. Its strings were already allocated
        // from the document's allocator, so they stay valid.
        fieldSlot('j', field) = std::move(texts);
    }
    return *this;
}

namespace Events {

EventRecord launcherStart(const std::wstring& runFilePath, const std::string& configArch,
                          const std::string& appLoaderArch, bool isAutoDetectAppLoaderArch,
                          const std::string& versionAppLoader, const std::string& versionAppGame) {
    EventRecord record;
    record.setEvent(kTrack, kLauncherStart)
        .setTextW("RunFilePath", runFilePath)
        .setText("ConfigArch", configArch)
        .setText("AppLoaderArch", appLoaderArch)
        .setInt("isAutoDetectAppLoaderArch", isAutoDetectAppLoaderArch ? 1 : 0)
        .setText("version_app_loader", versionAppLoader)
        .setText("version_app_game", versionAppGame);
    return record;
}

EventRecord launcherExit(const char* result, const std::string& versionAppLoader,
                         const std::string& versionAppGame) {
    EventRecord record;
    record.setEvent(kTrack, kLauncherExit)
        .setText("result", result)
        .setText("version_app_loader", versionAppLoader)
        .setText("version_app_game", versionAppGame);
    return record;
}

EventRecord gameRepair(const char* result, std::uint64_t suspect, std::uint64_t broken,
                       std::uint64_t repaired, std::uint64_t bytesFetched, bool fullArchive) {
    EventRecord record;
    record.setEvent(kTrack, kGameRepair)
        .setText("result", result)
        .setInt("suspect", static_cast<std::int64_t>(suspect))
        .setInt("broken", static_cast<std::int64_t>(broken))
        .setInt("repaired", static_cast<std::int64_t>(repaired))
        .setInt("bytes_fetched", static_cast<std::int64_t>(bytesFetched))
        .setInt("full_archive", fullArchive ? 1 : 0);
    return record;
}

EventRecord deviceEvent(const std::string& osFullName, const std::string& osVersion,
                        const std::string& cpuVendor, const std::string& cpuName,
                        std::uint64_t totalPhysMem, std::uint64_t totalPhysMemMiB,
                        std::int64_t osBit) {
    EventRecord record;
    record.setEvent(kTrack, kDevice)
        .setText("OSFullName", osFullName)
        .setText("OSVersion", osVersion)
        .setText("CpuVendor", cpuVendor)
        .setText("CpuName", cpuName)
        .setUInt("TotalPhysMem", totalPhysMem)
        .setUInt("TotalPhysMemMiB", totalPhysMemMiB)
        .setInt("OSBit", osBit);
    return record;
}

EventRecord fileError(const char* where, std::int32_t code, const char* desc) {
    EventRecord record;
    // `setCode` with `std::int32_t` takes the signed branch, so a code of -5 is stored as l@code
    // -5.
    record.setEvent(kError, kFileError).setText("where", where).setCode(code).setText("desc", desc);
    return record;
}

EventRecord mismatchFileSize(const std::string& url, std::uint64_t expectSize, std::uint64_t total,
                             std::int64_t contentLength) {
    EventRecord record;
    record.setEvent(kError, kMismatchFileSize)
        .setText("url", url)
        .setUInt("expectSize", expectSize)
        .setUInt("total", total)
        .setInt("contentLength", contentLength);
    return record;
}

EventRecord loadRemoteParseError(UPDATE target, const char* ret, const std::string& content,
                                 const std::string& fullURL) {
    EventRecord record;
    record.setEvent(kError, kLoadRemoteParseError)
        .setText("update_type", updateName(target))
        .setText("ret", ret)
        .setText("content", excerpt(content))
        .setText("fullURL", fullURL);
    return record;
}

EventRecord loadRemoteVersionNameMismatch(UPDATE target, const std::string& remoteName,
                                          const std::string& fullURL) {
    EventRecord record;
    record.setEvent(kError, kLoadRemoteVersionNameMismatch)
        .setText("update_type", updateName(target))
        .setText("update_type.remote", remoteName)
        .setText("fullURL", fullURL);
    return record;
}

EventRecord rtPatchError(const wchar_t* patchFile, std::uint64_t patchFileSize,
                         const char* result) {
    EventRecord record;
    record.setEvent(kError, kRTPatchError)
        .setText("api", "ExaPatchApplyDoEntireFile")
        .setTextW("fn", patchFile)
        .setUInt("fnSize", patchFileSize)
        .setText("result", result);
    return record;
}

EventRecord unzipOpenFail(const std::wstring& archive, std::uint64_t archiveSize) {
    EventRecord record;
    record.setEvent(kError, kUnzipOpenFail).setTextW("fn", archive).setUInt("fnSize", archiveSize);
    return record;
}

EventRecord unzipError(const char* rz, const char* fn, const char* result, const char* api) {
    EventRecord record;
    record.setEvent(kError, kUnzipError);
    // A null `rz` or `fn` leaves the field out. A null `result` or `api` instead goes through
    // `setText` and is stored as JSON null.
    if (rz != nullptr) {
        record.setText("rz", rz);
    }
    if (fn != nullptr) {
        record.setText("fn", fn);
    }
    record.setText("result", result).setText("api", api);
    return record;
}

EventRecord failToRenameDst(const std::wstring& src, const std::wstring& dst) {
    EventRecord record;
    record.setEvent(kError, kFailToRenameDst).setTextW("src", src).setTextW("dst", dst);
    return record;
}

EventRecord failToRunProcess(const std::wstring& file, std::uint32_t code) {
    EventRecord record;
    // `setCode` with `std::uint32_t` takes the unsigned branch, so 0x80070005 is stored as
    // 2147942405, not as a negative number.
    record.setEvent(kError, kFailToRunProcess).setTextW("file", file).setCode(code);
    return record;
}

EventRecord runProcessNotExist(const std::wstring& file) {
    EventRecord record;
    record.setEvent(kError, kRunProcessNotExist).setTextW("file", file);
    return record;
}

EventRecord invalidUUID(const std::string& base64, const std::string& uuid) {
    EventRecord record;
    record.setEvent(kError, kInvalidUUID).setText("base64", base64).setText("UUID", uuid);
    return record;
}

}  // namespace Events

}  // namespace Launcher
