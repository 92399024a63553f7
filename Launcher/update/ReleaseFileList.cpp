/*
 * Turns the signed text of a release's file list into a ReleaseFileList and refuses anything out
 * of bounds. parseReleaseFileList checks the document's size and shape, then each entry through
 * readEntry (path form, counts, digest, method, place inside the archive), then duplicate paths by
 * lower-cased name, and last the overlap of entries sorted by offset. loadReleaseFileList runs
 * that parse in the callback of a signed download and adds the checks against the manifest. Any
 * refusal resets the list, so a caller sees either a whole checked list or an empty one.
 */
#include "update/ReleaseFileList.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <rapidjson/document.h>

#include "config/DocumentSignature.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "patch/ArchivePolicy.h"
#include "util/JsonInput.h"

namespace Launcher {

namespace {

// A list is a root object, its array of files and their objects.
constexpr unsigned kListNesting = 3;
// A list is fetched like a manifest; the bound only ends a stalled server.
constexpr long kListTimeoutSeconds = 30;
// The fixed part of a zip local file header, before the entry's name and extra field.
constexpr std::uint64_t kLocalHeaderBytes = 30;
// The digest a 0-byte file must carry; readEntry refuses an empty file listed with any other.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The member's string, or nothing when it is missing or not a string.
const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name) {
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? &member->value : nullptr;
}

// IsUint64 turns away negative, fractional and too-large numbers as well as non-numbers; `value`
// is left untouched on false.
bool uintMember(const rapidjson::Value& object, const char* name, std::uint64_t& value) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsUint64()) {
        return false;
    }
    value = member->value.GetUint64();
    return true;
}

// Copies by length, so a NUL inside the JSON string survives and isCanonicalFilePath can see it.
std::string textOf(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// 64 hexadecimal digits, lower-cased; "" for anything else.
std::string sha256Text(const rapidjson::Value* value) {
    // The length is checked first; each digit is then lower-cased in place, so upper- and
    // lower-case spellings yield the same text, and any other character makes the result "".
    if (value == nullptr || value->GetStringLength() != 64) {
        return {};
    }
    std::string hex = textOf(*value);
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return {};
        }
    }
    return hex;
}

// One spelling per file: '/' between components, none empty, "." or "..", and a name the
// archive policy would let an extraction write.
bool isCanonicalFilePath(const std::string& path) {
    if (path.empty() || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // Splits on '/' and checks every component. For "data/a.bin" the parts are "data" and "a.bin";
    // "data//a.bin" gives an empty part, and a trailing '/' gives an empty last part because end
    // then equals the size and one more pass runs.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return ArchivePolicy::isAcceptableName(path, false);
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// The bytes an entry occupies from its local header on, without its name and extra field;
// nothing when that sum overflows.
bool entryEnd(const ReleaseFile& file, std::uint64_t& end) {
    // Each bound is checked before adding, so the sum cannot wrap: an offset of 2^64-10 fails the
    // first test, since 30 more bytes would pass the maximum.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (file.headerOffset > kMax - kLocalHeaderBytes ||
        file.compressedSize > kMax - kLocalHeaderBytes - file.headerOffset) {
        return false;
    }
    end = file.headerOffset + kLocalHeaderBytes + file.compressedSize;
    return true;
}

// Reads one entry of the list; the reason it is refused, or "".
std::string readEntry(const rapidjson::Value& object, std::uint64_t archiveSize,
                      ReleaseFile& file) {
    if (!object.IsObject()) {
        return "not an object";
    }
    const rapidjson::Value* path = stringMember(object, "path");
    if (path == nullptr) {
        return "no path";
    }
    file.path = textOf(*path);
    // Checked before the path's form and before any numeric field is read.
    if (file.path.size() > kMaxListedPathBytes) {
        return "path longer than " + std::to_string(kMaxListedPathBytes) + " bytes";
    }
    if (!isCanonicalFilePath(file.path)) {
        return "unacceptable path";
    }
    std::uint64_t method = 0;
    if (!uintMember(object, "size", file.size) ||
        !uintMember(object, "offset", file.headerOffset) ||
        !uintMember(object, "compressed_size", file.compressedSize) ||
        !uintMember(object, "method", method)) {
        return "size, offset, compressed_size or method missing or not a count";
    }
    file.sha256 = sha256Text(stringMember(object, "sha256"));
    if (file.sha256.empty()) {
        return "sha256 is not 64 hexadecimal digits";
    }
    if (method != 0 && method != 8) {
        return "method " + std::to_string(method) + " (only 0 and 8 are published)";
    }
    file.method = static_cast<std::uint16_t>(method);
    // Stored data is the file itself, so its byte count must equal the file's size.
    if (file.method == 0 && file.compressedSize != file.size) {
        return "stored entry whose data is not the file's size";
    }
    if (file.size == 0 && file.sha256 != kEmptySha256) {
        return "empty file with the digest of other data";
    }
    std::uint64_t end = 0;
    // An end equal to the archive size is accepted: an entry may end on the archive's last byte.
    // For an offset of 100 and 50 bytes of data, end is 180, so the archive must hold at least 180
    // bytes.
    if (!entryEnd(file, end) || end > archiveSize) {
        return "entry outside the archive";
    }
    return {};
}

// Resetting the list here means a refused parse never hands back the entries read before the
// refusal.
bool refuse(ReleaseFileList& list, std::string& reason, std::string why) {
    list = ReleaseFileList();
    reason = std::move(why);
    return false;
}

}  // namespace

bool parseReleaseFileList(std::string_view text, const std::string& expectedVersion,
                          ReleaseFileList& list, std::string& reason) {
    list = ReleaseFileList();
    // Checked before parsing, so an oversized body is not parsed at all.
    if (text.size() > kMaxFileListBytes) {
        return refuse(list, reason,
                      "list larger than " + std::to_string(kMaxFileListBytes) + " bytes");
    }
    rapidjson::Document document;
    if (!parseJson(text.data(), text.size(), document,
                   JsonBounds{kMaxFileListBytes, kListNesting, false}) ||
        !document.IsObject()) {
        return refuse(list, reason, "not a JSON object of the list's shape");
    }
    const rapidjson::Value* version = stringMember(document, "version");
    // A missing or non-string version is reported as "(none)".
    if (version == nullptr || textOf(*version) != expectedVersion) {
        return refuse(list, reason,
                      "list of version " + (version ? textOf(*version) : std::string("(none)")) +
                          ", not " + expectedVersion);
    }
    list.version = expectedVersion;
    const rapidjson::Value* archive = stringMember(document, "archive");
    if (archive == nullptr || !isPlainFileName(textOf(*archive)) ||
        !uintMember(document, "archive_size", list.archiveSize)) {
        return refuse(list, reason, "no archive name or size");
    }
    list.archive = textOf(*archive);
    const auto files = document.FindMember("files");
    if (files == document.MemberEnd() || !files->value.IsArray()) {
        return refuse(list, reason, "no array of files");
    }
    if (files->value.Size() > kMaxListedFiles) {
        return refuse(list, reason, "more than " + std::to_string(kMaxListedFiles) + " files");
    }

    list.files.reserve(files->value.Size());
    std::unordered_set<std::string> seen;
    seen.reserve(files->value.Size());
    for (rapidjson::SizeType index = 0; index < files->value.Size(); ++index) {
        ReleaseFile file;
        const std::string why = readEntry(files->value[index], list.archiveSize, file);
        if (!why.empty()) {
            return refuse(list, reason, "file " + std::to_string(index) + ": " + why);
        }
        // Only ASCII letters are lowered, so "Data/A.bin" and "data/a.bin" collide and the second
        // is refused.
        if (!seen.insert(lowerAscii(file.path)).second) {
            return refuse(list, reason, "file " + file.path + " listed twice");
        }
        list.files.push_back(std::move(file));
    }

    // Each entry's bytes belong to it alone: entries that share bytes cannot all be what the
    // list says, and a fetch of one would bring another's data.
    std::vector<const ReleaseFile*> byOffset;
    // Pointers into list.files stay valid because no entry is added after the loop above.
    byOffset.reserve(list.files.size());
    for (const ReleaseFile& file : list.files) {
        byOffset.push_back(&file);
    }
    std::sort(byOffset.begin(), byOffset.end(), [](const ReleaseFile* a, const ReleaseFile* b) {
        return a->headerOffset < b->headerOffset;
    });
    // After sorting, checking neighbours is enough: an entry that overlaps any later one overlaps
    // the next. An entry at 0 with 50 data bytes ends at 80, so one starting at 70 is refused; two
    // at the same offset always are, since an end lies at least 30 bytes past its offset.
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        std::uint64_t end = 0;
        // The result is not checked: every entry already passed entryEnd in readEntry, so the sum
        // does not overflow here.
        entryEnd(*byOffset[i - 1], end);
        if (end > byOffset[i]->headerOffset) {
            return refuse(
                list, reason,
                "entries of " + byOffset[i - 1]->path + " and " + byOffset[i]->path + " overlap");
        }
    }
    return true;
}

RESULT_CODE loadReleaseFileList(const CUpdateINFO& manifest, BaseUrlList& urls,
                                ReleaseFileList& list) {
    // Reset first, so every failure path leaves the list empty.
    list = ReleaseFileList();
    const std::string& listPath = manifest.full.files;
    if (listPath.empty()) {
        Log("no file list for %s %s", manifest.name.c_str(), manifest.version.c_str());
        return INVALID_ITEM;
    }
    const std::string archiveName = fileName(manifest.full.file);
    // The callback gets a body whose signature was accepted; refusing it with INVALID_FORMAT moves
    // the download on to the next base URL.
    return Signatures::downloadSigned(
        listPath, urls, kListTimeoutSeconds,
        [&](const std::string& body, const std::string& url, const std::string&) {
            ReleaseFileList parsed;
            std::string reason;
            if (parseReleaseFileList(body, manifest.version, parsed, reason)) {
                if (parsed.archive != archiveName) {
                    reason = "list of the archive " + parsed.archive + ", not " + archiveName;
                } else if (manifest.full.size != 0 && parsed.archiveSize != manifest.full.size) {
                    reason = "archive of " + std::to_string(parsed.archiveSize) +
                             " bytes, the manifest says " + std::to_string(manifest.full.size);
                }
            }
            if (!reason.empty()) {
                // The base URL is taken as the URL with the list's path cut from its end.
                Signatures::reportRefusal(Signatures::documentPath(listPath),
                                          url.substr(0, url.size() - listPath.size()),
                                          "file list refused: " + reason);
                return INVALID_FORMAT;
            }
            Log("file list %s : %llu files", listPath.c_str(),
                static_cast<unsigned long long>(parsed.files.size()));
            // Only an accepted list reaches `list`; a refused one stays local to the callback.
            list = std::move(parsed);
            return SUCCESS;
        });
}

}  // namespace Launcher
