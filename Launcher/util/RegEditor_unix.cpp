// The registry of Linux: a small file-backed store in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), below "ZOzar.Launcher/registry/<root name>". A key is a
// folder (one per path component, so parent keys exist as they do in the registry); its
// values live in the one file "%values" inside it. Names compare ignoring ASCII letter case
// like registry names: key folders are stored lower-cased, value names keep their spelling.
//
// Values file: for each value the line "<type> <name length> <data length>", then the name
// bytes, the data bytes and a line break. Writes replace the whole file at once
// (replaceFileDurably), so neither a reader nor a kill ever meets half a file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "util/FileReplace.h"
#include "util/RegEditor.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::int32_t kPathNotFound = 3;         // ERROR_PATH_NOT_FOUND
constexpr std::int32_t kDiskFull = 112;           // ERROR_DISK_FULL
constexpr std::int32_t kRegistryCorrupt = 1015;   // ERROR_REGISTRY_CORRUPT
constexpr std::int32_t kRegistryIoFailed = 1016;  // ERROR_REGISTRY_IO_FAILED

constexpr char kValuesFile[] = "%values";

struct StoreKey {
    std::string folder;
};

struct StoredValue {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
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

// One key name as a folder name: lower-cased, with every byte that could change the folder
// structure ('/', '%', control bytes, and the names "." and "..") written as %XX.
std::string folderNameOf(const std::string& component) {
    const bool dotsOnly = component == "." || component == "..";
    std::string folder;
    for (const char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '/' || byte == '%' || byte < 0x20 || byte == 0x7F || (dotsOnly && c == '.')) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            folder += escaped;
        } else if (byte >= 'A' && byte <= 'Z') {
            folder += static_cast<char>(byte - 'A' + 'a');
        } else {
            folder += c;
        }
    }
    return folder;
}

// The folder path components of a key path; empty components (doubled or trailing
// backslashes) are skipped.
std::vector<std::string> keyFolders(const char* path) {
    std::vector<std::string> folders;
    std::string component;
    for (const char* cursor = path == nullptr ? "" : path;; ++cursor) {
        if (*cursor == '\\' || *cursor == '\0') {
            if (!component.empty()) {
                folders.push_back(folderNameOf(component));
            }
            component.clear();
            if (*cursor == '\0') {
                break;
            }
        } else {
            component += *cursor;
        }
    }
    return folders;
}

bool sameNameNoCase(const std::string& left, const char* right) {
    return left.size() == std::strlen(right) && CompareNoCase(left.c_str(), right) == 0;
}

// The values of the key folder; nothing for a key without values file.
std::int32_t readValues(const std::string& folder, std::vector<StoredValue>& values) {
    values.clear();
    const std::string path = folder + "/" + kValuesFile;
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return errno == ENOENT ? kRegSuccess : win32CodeOf(errno);
    }
    std::string content;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return kRegistryIoFailed;
    }
    std::size_t position = 0;
    while (position < content.size()) {
        const std::size_t lineEnd = content.find('\n', position);
        if (lineEnd == std::string::npos) {
            return kRegistryCorrupt;
        }
        unsigned long type = 0;
        unsigned long nameLength = 0;
        unsigned long dataLength = 0;
        char extra = 0;
        const std::string header = content.substr(position, lineEnd - position);
        if (std::sscanf(header.c_str(), "%lu %lu %lu%c", &type, &nameLength, &dataLength, &extra) !=
            3) {
            return kRegistryCorrupt;
        }
        position = lineEnd + 1;
        if (nameLength > content.size() - position ||
            dataLength > content.size() - position - nameLength ||
            position + nameLength + dataLength >= content.size() ||
            content[position + nameLength + dataLength] != '\n') {
            return kRegistryCorrupt;
        }
        StoredValue value;
        value.type = static_cast<std::uint32_t>(type);
        value.name = content.substr(position, nameLength);
        value.data = content.substr(position + nameLength, dataLength);
        values.push_back(std::move(value));
        position += nameLength + dataLength + 1;
    }
    return kRegSuccess;
}

std::int32_t writeValues(const std::string& folder, const std::vector<StoredValue>& values) {
    std::string content;
    for (const StoredValue& value : values) {
        content += std::to_string(value.type) + " " + std::to_string(value.name.size()) + " " +
                   std::to_string(value.data.size()) + "\n" + value.name + value.data + "\n";
    }
    const std::error_code error =
        replaceFileDurably(std::filesystem::path(folder + "/" + kValuesFile), content);
    return error ? win32CodeOf(error.value()) : kRegSuccess;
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

}  // namespace

std::int32_t CRegEditor::systemOpen(RegRoot root, const char* path, bool create, void*& key) {
    const std::string home = configHome();
    if (home.empty()) {
        return kPathNotFound;
    }
    std::string folder = home + "/ZOzar.Launcher/registry/" + rootFolderName(root);
    for (const std::string& part : keyFolders(path)) {
        folder += "/" + part;
    }
    if (create) {
        // Every folder from the root down, the configuration home included, may be missing.
        for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
            const std::int32_t status = ensureFolder(folder.substr(0, slash));
            if (status != kRegSuccess) {
                return status;
            }
            if (slash == std::string::npos) {
                break;
            }
        }
    }
    if (!create) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            return win32CodeOf(errno);
        }
        if (!S_ISDIR(info.st_mode)) {
            return kRegNotFound;
        }
    }
    key = new StoreKey{folder};
    return kRegSuccess;
}

void CRegEditor::systemClose(void* key) {
    delete static_cast<StoreKey*>(key);
}

std::int32_t CRegEditor::systemQuery(void* key, const char* name, std::uint32_t& type, char* data,
                                     std::uint32_t& size) {
    std::vector<StoredValue> values;
    const std::int32_t status = readValues(static_cast<StoreKey*>(key)->folder, values);
    if (status != kRegSuccess) {
        return status;
    }
    for (const StoredValue& value : values) {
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
    const std::string& folder = static_cast<StoreKey*>(key)->folder;
    std::vector<StoredValue> values;
    const std::int32_t status = readValues(folder, values);
    if (status != kRegSuccess) {
        return status;
    }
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
    return writeValues(folder, values);
}

}  // namespace Launcher
