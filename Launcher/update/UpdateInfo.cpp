#include "update/UpdateInfo.h"

#include "config/URLConfig.h"
#include "config/UrlTemplate.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "net/Download.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/JsonInput.h"
#include "util/Text.h"

namespace Launcher {

namespace {

std::string stringOf(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The member's string, or "" when it is missing or not a string.
std::string stringMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    return stringOf(member->value);
}

// The member's value when it is a JSON object, else null.
const rapidjson::Value* objectMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsObject()) {
        return nullptr;
    }
    return &member->value;
}

// The whole of a non-negative JSON integer; 0 (unknown) for negative numbers, fractions,
// texts and absent members. Keeping all 64 bits matters: a game of 4 GiB or more would
// otherwise fail its size check on every base URL.
std::uint64_t sizeMember(const rapidjson::Value& object) {
    const auto member = object.FindMember("size");
    if (member == object.MemberEnd() || !member->value.IsUint64()) {
        return 0;
    }
    return member->value.GetUint64();
}

// The length of the regular file at `path`; 0 when there is none.
std::uint64_t existingFileLength(const std::wstring& path) {
    if (!isExistingFile(path)) {
        return 0;
    }
    const _Util::FilePtr file(path, "rb");
    return file ? file.length() : 0;
}

}  // namespace

UpdateFileType updateFileTypeFromText(const char* text) {
    return CompareNoCase(text, "rtp") == 0 ? Rtp : Zip;
}

const char* updateFileTypeText(int type) {
    switch (type) {
        case Rtp:
            return "rtp";
        case Zip:
            return "zip";
        default:
            return "";
    }
}

void CUpdateINFO::Item::read(const rapidjson::Value& object, const std::string& basePath) {
    file = basePath + stringMember(object, "file");
    size = sizeMember(object);
    checksum = stringMember(object, "checksum");
    type = updateFileTypeFromText(stringMember(object, "type").c_str());
    const std::string list = stringMember(object, "files");
    files = list.empty() ? std::string() : basePath + list;
}

std::wstring CUpdateINFO::Item::partPathOf(const std::wstring& localPath) {
    return localPath + L".part";
}

RESULT_CODE CUpdateINFO::Item::download(const std::wstring& localPath, bool resume,
                                        FileWriteObserver* observer) const {
    if (resume) {
        const std::uint64_t existing = existingFileLength(localPath);
        if (existing > 0 && (size == 0 || existing == size)) {
            return SUCCESS;
        }
    }
    const std::wstring partPath = partPathOf(localPath);
    // A run that ended between the transfer and the move leaves the whole file in the part
    // file. Resuming after its last byte is refused by the server (416) on every later run, so
    // a part file of exactly the expected size is taken as the finished download.
    if (resume && size != 0 && existingFileLength(partPath) == size) {
        return moveIntoPlace(partPath, localPath);
    }
    _Util::FilePtr part(partPath, "ab");
    if (!part) {
        return FAIL_TO_OPEN_FILE;
    }
    RESULT_CODE result = downloadToFile(file, part, resume, size, URLConfig::cdnUrls(), observer);
    const bool emptied = result != SUCCESS && part.length() == 0;
    part.close();
    if (result == SUCCESS) {
        result = moveIntoPlace(partPath, localPath);
    } else if (emptied) {
        // Nothing left to resume: the transfer's bytes were refused (too many, or not the
        // file the manifest promises) or none arrived.
        removeFile(partPath);
    }
    return result;
}

CUpdateINFO::CUpdateINFO() : CVersionInfo(static_cast<UPDATE>(0)) {}

void CUpdateINFO::clear() {
    CVersionInfo::clear();
    full.file.clear();
    full.size = 0;
    full.checksum.clear();
    full.files.clear();
    from.clear();
    currentPath.clear();
}

RESULT_CODE CUpdateINFO::loadDocument(const rapidjson::Document& document) {
    const RESULT_CODE assigned = CVersionInfo::loadDocument(document);
    if (assigned != SUCCESS) {
        return assigned;
    }
    // Only an object can carry a release; anything else under "update" is not a manifest.
    const rapidjson::Value* update =
        document.IsObject() ? objectMember(document, "update") : nullptr;
    if (update == nullptr) {
        return INVALID_FORMAT;
    }
    fileType = updateFileTypeFromText(stringMember(document, "type").c_str());

    const std::string base = basePath();
    if (const rapidjson::Value* fullObject = objectMember(*update, "full")) {
        full.read(*fullObject, base);
    }
    if (const rapidjson::Value* fromObject = objectMember(*update, "from")) {
        // Iterators rather than GetObject, which the Windows headers define as a macro.
        for (auto member = fromObject->MemberBegin(); member != fromObject->MemberEnd(); ++member) {
            if (member->value.IsObject()) {
                from[stringOf(member->name)].read(member->value, base);
            }
        }
    }
    return SUCCESS;
}

std::string CUpdateINFO::basePath() const {
    std::string base = path;
    expandUrlTemplate(base);
    ReplaceAll(base, "{{currentPath}}", currentPath.c_str());
    ReplaceAll(base, "{{version}}", version.c_str());
    const auto last = base.find_last_not_of('/');
    base.erase(last == std::string::npos ? 0 : last + 1);
    if (!base.empty()) {
        base += '/';
    }
    return base;
}

void CUpdateINFO::setCurrentPath(const std::string& manifestUrlPath) {
    currentPath = parentPath(manifestUrlPath);
    const auto last = currentPath.find_last_not_of('/');
    currentPath.erase(last == std::string::npos ? 0 : last + 1);
}

RESULT_CODE CUpdateINFO::acceptManifest(UPDATE target, const std::string& body,
                                        const std::string& url) {
    const char* targetName = updateName(target);
    rapidjson::Document document;
    const RESULT_CODE result =
        parseJson(body, document) ? loadDocument(document) : FAIL_TO_PARSE_JSON;
    if (result != SUCCESS) {
        enQueue(Events::loadRemoteParseError(target, resultCodeName(result), body, url));
        return result;
    }
    if (CompareNoCase(name.c_str(), targetName) != 0) {
        enQueue(Events::loadRemoteVersionNameMismatch(target, name, url));
        return MISMATCH_VERSION_NAME;
    }
    return SUCCESS;
}

}  // namespace Launcher
