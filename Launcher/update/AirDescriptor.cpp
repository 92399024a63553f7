/*
 * Points the app loader's AIR descriptor at the loader SWF of the version the store file names.
 * updateAirDescriptor chains three steps: readSwfVersion gives a version or nothing,
 * readDescriptor loads the template descriptor (or the descriptor itself), and patchDescriptor
 * splices the new path into the content element and writes the result to the descriptor. A step
 * that fails logs and ends the chain, so the descriptor is written only after both reads have
 * succeeded.
 */
#include "update/AirDescriptor.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <rapidjson/document.h>

#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "util/JsonInput.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The version given when the store file is absent or holds no usable "swf" string.
constexpr const char* kDefaultSwfVersion = "44";
constexpr const char* kContentStart = "<content>";
constexpr const char* kContentEnd = "</content>";
constexpr const char* kLoaderSwf = "/VeskDesktopLauncher.swf";

// Builds the path one component at a time: the app loader directory, then "META-INF", "AIR" and
// the name.
std::wstring inDescriptorFolder(const std::wstring& name) {
    return joinPath(joinPath(joinPath(appLoaderDirectory(), L"META-INF"), L"AIR"), name);
}

}  // namespace

AirDescriptorPaths airDescriptorPaths() {
    // ".storage" is appended straight to the storage directory's path string; no separator is
    // added here.
    return AirDescriptorPaths{appStorageDirectory() + L".storage",
                              inDescriptorFolder(L"application.template.xml"),
                              inDescriptorFolder(L"application.xml")};
}

std::optional<std::string> readSwfVersion(const std::wstring& storeFile) {
    _Util::FilePtr file(storeFile, "rb");
    // An unopenable file is split in two cases: one that exists gives nothing, so the descriptor
    // stays as it is, while one that does not exist gives the default.
    if (!file) {
        if (pathExists(storeFile)) {
            Log("cannot read %s", WideToUtf8(storeFile).c_str());
            return std::nullopt;
        }
        return kDefaultSwfVersion;
    }
    // The app loader writes this file itself: read with the bounds of the program's own files.
    rapidjson::Document document;
    if (!parseJsonFile(file.get(), document, kOwnFileJson)) {
        Log("unreadable %s : application XML file left as it is", WideToUtf8(storeFile).c_str());
        return std::nullopt;
    }
    // Valid JSON that is not an object (an array, say) counts as a missing version, not as an
    // unreadable file.
    if (!document.IsObject()) {
        return kDefaultSwfVersion;
    }
    const auto swf = document.FindMember("swf");
    if (swf == document.MemberEnd() || !swf->value.IsString() ||
        swf->value.GetStringLength() == 0) {
        return kDefaultSwfVersion;
    }
    // Copied by pointer and length, so a value with embedded NUL characters is kept whole.
    return std::string(swf->value.GetString(), swf->value.GetStringLength());
}

bool readDescriptor(const AirDescriptorPaths& paths, std::string& text) {
    // With a template present, every run rewrites the descriptor from the template; without one,
    // the descriptor is read and patched in place.
    std::wstring path = paths.templateDescriptor;
    if (!pathExists(path)) {
        Log("application.template.xml file not found. use default xml  (application.xml) file.");
        path = paths.descriptor;
    }
    // Bytes as they are: the descriptor is written back byte for byte, its line ends kept.
    std::ifstream in(nativePath(path), std::ios::binary);
    if (!in.is_open()) {
        Log("Failed to open application XML file.");
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool patchDescriptor(const std::string& version, std::string text, const std::wstring& descriptor) {
    // Both searches start at the beginning, so only the first of each tag counts. For
    // "<content>1/a.swf</content>", start is 0, the value starts at 9 and the end tag at 16, so
    // the seven characters "1/a.swf" are replaced.
    const std::size_t start = text.find(kContentStart);
    const std::size_t end = text.find(kContentEnd);
    // An end tag before the start tag leaves no element to rewrite either.
    if (start == std::string::npos || end == std::string::npos ||
        end < start + std::char_traits<char>::length(kContentStart)) {
        Log("<content> tag not found.");
        return false;
    }
    // Equal to `end` for an empty element, which the check above lets through; the new path is
    // then inserted there.
    const std::size_t valueStart = start + std::char_traits<char>::length(kContentStart);
    text.replace(valueStart, end - valueStart, version + kLoaderSwf);

    // Replaced as a whole: a descriptor cut short (a kill, a full disk) would keep the app
    // loader from starting.
    if (!writeFileBytes(text.data(), text.size(), descriptor)) {
        Log("Failed to open application XML file for writing.");
        return false;
    }
    Log("application XML file updated successfully.");
    return true;
}

void updateAirDescriptor(const AirDescriptorPaths& paths) {
    const std::optional<std::string> version = readSwfVersion(paths.storeFile);
    std::string text;
    if (version && readDescriptor(paths, text)) {
        // Moved because patchDescriptor takes the text by value and edits its own copy.
        patchDescriptor(*version, std::move(text), paths.descriptor);
    }
}

void updateAirDescriptor() {
    updateAirDescriptor(airDescriptorPaths());
}

}  // namespace Launcher
