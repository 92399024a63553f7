// The registry of Linux: the values the launcher keeps per user, in the one JSON file
// "ZOzar.Launcher/registry.json" of the user's configuration folder ($XDG_CONFIG_HOME, else
// ~/.config). Its members are the keys that were created, named "<root>\<path>" with ASCII
// letters lower-cased and empty path components left out (key names ignore letter case, as
// registry names do); each holds its values by name (spelled as written, compared ignoring
// letter case) as {"type": <number>, "data": "<the data bytes>"}; the bytes must be UTF-8 (a
// value of other bytes is refused), as the launcher's values are. A key exists when it or a
// key below it is listed. Every write replaces the whole file at once
// (replaceFileDurably), so neither a reader nor a kill ever meets half a file.
//
// Earlier versions kept a folder per key below "ZOzar.Launcher/registry/<root>", its values in
// a file "%values" inside it. While the JSON file does not exist, those files are read in its
// place, so the device ticket outlives the change; the first write carries them over.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/FileReplace.h"
#include "util/JsonInput.h"
#include "util/RegEditor.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::int32_t kPathNotFound = 3;         // ERROR_PATH_NOT_FOUND
constexpr std::int32_t kDiskFull = 112;           // ERROR_DISK_FULL
constexpr std::int32_t kRegistryCorrupt = 1015;   // ERROR_REGISTRY_CORRUPT
constexpr std::int32_t kRegistryIoFailed = 1016;  // ERROR_REGISTRY_IO_FAILED

constexpr char kStoreFolder[] = "/ZOzar.Launcher";
constexpr char kStoreFile[] = "/ZOzar.Launcher/registry.json";
constexpr char kLegacyStore[] = "/ZOzar.Launcher/registry";
constexpr char kLegacyValuesFile[] = "%values";

struct StoredValue {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
};

// Key name -> its values.
using Store = std::map<std::string, std::vector<StoredValue>>;

// What an open key holds: the configuration home it was found in and its name in the store.
struct StoreKey {
    std::string home;
    std::string name;
};

std::int32_t win32CodeOf(int error) {
    switch (error) {
        case ENOENT:
            return kRegNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kRegAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        default:
            return kRegistryIoFailed;
    }
}

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// The configuration home as the XDG rules give it; "" when no home folder is known.
std::string configHome() {
    std::string home = absoluteEnv("XDG_CONFIG_HOME");
    if (!home.empty()) {
        return home;
    }
    home = absoluteEnv("HOME");
    if (home.empty()) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    return home.empty() ? std::string() : home + "/.config";
}

const char* rootFolderName(RegRoot root) {
    switch (root) {
        case RegRoot::CurrentUser:
            return "HKCU";
        case RegRoot::LocalMachine:
            return "HKLM";
        case RegRoot::ClassesRoot:
            return "HKCR";
    }
    return "HKCU";
}

// The store's name of the key: the root's name, then each non-empty component of `path`
// (backslash-separated) lower-cased.
std::string keyNameOf(RegRoot root, const char* path) {
    std::string name = rootFolderName(root);
    std::string component;
    for (const char* cursor = path == nullptr ? "" : path;; ++cursor) {
        if (*cursor == '\\' || *cursor == '\0') {
            if (!component.empty()) {
                name += "\\" + component;
            }
            component.clear();
            if (*cursor == '\0') {
                break;
            }
        } else {
            const auto byte = static_cast<unsigned char>(*cursor);
            component += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : *cursor;
        }
    }
    return name;
}

bool sameNameNoCase(const std::string& left, const char* right) {
    return left.size() == std::strlen(right) && CompareNoCase(left.c_str(), right) == 0;
}

// The values of one listed key; false when the member is not what a write makes.
bool readKey(const rapidjson::Value& key, std::vector<StoredValue>& values) {
    if (!key.IsObject()) {
        return false;
    }
    for (auto member = key.MemberBegin(); member != key.MemberEnd(); ++member) {
        const rapidjson::Value& value = member->value;
        if (!value.IsObject() || !value.HasMember("type") || !value["type"].IsUint() ||
            !value.HasMember("data") || !value["data"].IsString()) {
            return false;
        }
        const rapidjson::Value& data = value["data"];
        values.push_back(StoredValue{
            std::string(member->name.GetString(), member->name.GetStringLength()),
            value["type"].GetUint(), std::string(data.GetString(), data.GetStringLength())});
    }
    return true;
}

// One "%values" file of the folder store: for each value the line "<type> <name length>
// <data length>", then the name bytes, the data bytes and a line break.
bool readLegacyValues(const std::string& content, std::vector<StoredValue>& values) {
    std::size_t position = 0;
    while (position < content.size()) {
        const std::size_t lineEnd = content.find('\n', position);
        if (lineEnd == std::string::npos) {
            return false;
        }
        unsigned long type = 0;
        unsigned long nameLength = 0;
        unsigned long dataLength = 0;
        char extra = 0;
        const std::string header = content.substr(position, lineEnd - position);
        if (std::sscanf(header.c_str(), "%lu %lu %lu%c", &type, &nameLength, &dataLength, &extra) !=
            3) {
            return false;
        }
        position = lineEnd + 1;
        if (nameLength > content.size() - position ||
            dataLength > content.size() - position - nameLength ||
            position + nameLength + dataLength >= content.size() ||
            content[position + nameLength + dataLength] != '\n') {
            return false;
        }
        StoredValue value;
        value.type = static_cast<std::uint32_t>(type);
        value.name = content.substr(position, nameLength);
        value.data = content.substr(position + nameLength, dataLength);
        values.push_back(std::move(value));
        position += nameLength + dataLength + 1;
    }
    return true;
}

// The key name of a folder of the folder store: its components below the store joined with
// backslashes, each with the %XX escapes of the folder names undone.
std::string legacyKeyName(const std::filesystem::path& relativeFolder) {
    std::string name;
    for (const auto& part : relativeFolder) {
        const std::string text = part.string();
        if (!name.empty()) {
            name += "\\";
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned value = 0;
            if (text[i] == '%' && i + 2 < text.size() &&
                std::sscanf(text.substr(i + 1, 2).c_str(), "%2x", &value) == 1) {
                name += static_cast<char>(value);
                i += 2;
            } else {
                name += text[i];
            }
        }
    }
    return name;
}

// The keys of the folder store of earlier versions; a damaged values file holds nothing to
// carry over and is passed by.
void readLegacyStore(const std::string& home, Store& store) {
    namespace fs = std::filesystem;
    const fs::path root = home + kLegacyStore;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename() != kLegacyValuesFile) {
            continue;
        }
        std::FILE* file = std::fopen(entry->path().c_str(), "rbe");
        if (file == nullptr) {
            continue;
        }
        std::string content;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            content.append(buffer, got);
        }
        std::fclose(file);
        std::vector<StoredValue> values;
        if (readLegacyValues(content, values)) {
            store[legacyKeyName(fs::relative(entry->path().parent_path(), root))] =
                std::move(values);
        }
    }
}

std::int32_t loadStore(const std::string& home, Store& store) {
    store.clear();
    std::FILE* file = std::fopen((home + kStoreFile).c_str(), "rbe");
    if (file == nullptr) {
        if (errno != ENOENT) {
            return win32CodeOf(errno);
        }
        readLegacyStore(home, store);
        return kRegSuccess;
    }
    rapidjson::Document document;
    const bool parsed = parseJsonFile(file, document, kOwnFileJson);
    std::fclose(file);
    if (!parsed || !document.IsObject()) {
        return kRegistryCorrupt;
    }
    for (auto key = document.MemberBegin(); key != document.MemberEnd(); ++key) {
        std::vector<StoredValue>& values =
            store[std::string(key->name.GetString(), key->name.GetStringLength())];
        if (!readKey(key->value, values)) {
            return kRegistryCorrupt;
        }
    }
    return kRegSuccess;
}

std::int32_t ensureFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return kRegSuccess;
    }
    if (errno != EEXIST) {
        return win32CodeOf(errno);
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return win32CodeOf(errno);
    }
    return S_ISDIR(info.st_mode) ? kRegSuccess : kPathNotFound;
}

std::int32_t saveStore(const std::string& home, const Store& store) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                      rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>
        writer(text);
    // False once a name or data is not UTF-8.
    bool valid = writer.StartObject();
    for (const auto& [name, values] : store) {
        valid = valid && writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())) &&
                writer.StartObject();
        for (const StoredValue& value : values) {
            valid = valid &&
                    writer.Key(value.name.data(),
                               static_cast<rapidjson::SizeType>(value.name.size())) &&
                    writer.StartObject() && writer.Key("type") && writer.Uint(value.type) &&
                    writer.Key("data") &&
                    writer.String(value.data.data(),
                                  static_cast<rapidjson::SizeType>(value.data.size())) &&
                    writer.EndObject();
        }
        valid = valid && writer.EndObject();
    }
    if (!valid || !writer.EndObject()) {
        return kRegInvalidParameter;
    }
    // Every folder down to the store's, the configuration home included, may be missing.
    const std::string folder = home + kStoreFolder;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::int32_t status = ensureFolder(folder.substr(0, slash));
        if (status != kRegSuccess) {
            return status;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    const std::error_code error =
        replaceFileDurably(std::filesystem::path(home + kStoreFile),
                           std::string_view(text.GetString(), text.GetSize()));
    return error ? win32CodeOf(error.value()) : kRegSuccess;
}

bool keyExists(const Store& store, const std::string& name) {
    const auto below = store.lower_bound(name);
    return below != store.end() &&
           (below->first == name || below->first.rfind(name + "\\", 0) == 0);
}

}  // namespace

std::int32_t CRegEditor::systemOpen(RegRoot root, const char* path, bool create, void*& key) {
    const std::string home = configHome();
    if (home.empty()) {
        return kPathNotFound;
    }
    Store store;
    const std::int32_t status = loadStore(home, store);
    if (status != kRegSuccess) {
        return status;
    }
    const std::string name = keyNameOf(root, path);
    if (create && store.count(name) == 0) {
        store[name];
        const std::int32_t saved = saveStore(home, store);
        if (saved != kRegSuccess) {
            return saved;
        }
    } else if (!create && !keyExists(store, name)) {
        return kRegNotFound;
    }
    key = new StoreKey{home, name};
    return kRegSuccess;
}

void CRegEditor::systemClose(void* key) {
    delete static_cast<StoreKey*>(key);
}

std::int32_t CRegEditor::systemQuery(void* key, const char* name, std::uint32_t& type, char* data,
                                     std::uint32_t& size) {
    const StoreKey& open = *static_cast<StoreKey*>(key);
    Store store;
    const std::int32_t status = loadStore(open.home, store);
    if (status != kRegSuccess) {
        return status;
    }
    const auto found = store.find(open.name);
    if (found == store.end()) {
        return kRegNotFound;
    }
    for (const StoredValue& value : found->second) {
        if (!sameNameNoCase(value.name, name == nullptr ? "" : name)) {
            continue;
        }
        type = value.type;
        const auto stored = static_cast<std::uint32_t>(value.data.size());
        if (data != nullptr) {
            if (stored > size) {
                size = stored;
                return kRegMoreData;
            }
            std::memcpy(data, value.data.data(), stored);
        }
        size = stored;
        return kRegSuccess;
    }
    return kRegNotFound;
}

std::int32_t CRegEditor::systemSet(void* key, const char* name, std::uint32_t type,
                                   const void* data, std::uint32_t size) {
    if (data == nullptr && size != 0) {
        return kRegInvalidParameter;
    }
    const StoreKey& open = *static_cast<StoreKey*>(key);
    Store store;
    const std::int32_t status = loadStore(open.home, store);
    if (status != kRegSuccess) {
        return status;
    }
    std::vector<StoredValue>& values = store[open.name];
    const char* valueName = name == nullptr ? "" : name;
    std::string bytes =
        size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
    bool replaced = false;
    for (StoredValue& value : values) {
        if (sameNameNoCase(value.name, valueName)) {
            value.type = type;
            value.data = std::move(bytes);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        values.push_back(StoredValue{valueName, type, std::move(bytes)});
    }
    return saveStore(open.home, store);
}

}  // namespace Launcher
