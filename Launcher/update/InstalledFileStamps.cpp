/*
 * Writes, and later reads back, a plain-text record of the size and modification stamp of each
 * file in an installation folder. recordFileStamps walks the folder recursively and skips anything
 * that is not a regular file, including links and names holding line breaks. It sorts the entries
 * by their '/' separated path and replaces the record whole. stampSuspects refuses the whole
 * record on any malformed, overlong or unterminated line, and otherwise compares each recorded
 * stamp with the file's current one. The per-target wrappers pair the target's folder with a
 * record named after the target in the storage folder.
 */
#include "update/InstalledFileStamps.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

#include "fs/FileStamp.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "patch/ArchivePolicy.h"
#include "util/FileReplace.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The first line of a record; a record without it is not one of ours.
constexpr char kRecordHeader[] = "file-stamps 1\n";

// "<size> <modified> <path>\n" per file.
void appendLine(std::string& text, const FileStamp& stamp, const std::string& path) {
    // The path goes last, so it may hold spaces: readNumber takes the two numbers, and whatever
    // remains of the line is the path.
    text += std::to_string(stamp.size);
    text += ' ';
    text += std::to_string(stamp.modified);
    text += ' ';
    text += path;
    text += '\n';
}

template <typename Number>
bool readNumber(std::string_view& line, Number& value) {
    // The number must be followed by exactly one space, which is dropped with it: "12 3 a/b"
    // yields 12 and leaves "3 a/b". A number that ends the line fails, because a path must still
    // follow.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data() + line.size() || *end != ' ') {
        return false;
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    return true;
}

// `folder` (UTF-8, ending with a separator) and a recorded path, with the system's separators.
std::string installedPath(const std::string& folder, const std::string& path) {
    // Only the part after the folder is rewritten. With a backslash separator, "data/a.pak" under
    // "C:\g\" becomes "C:\g\data\a.pak".
    std::string full = folder + path;
    std::replace(full.begin() + static_cast<std::ptrdiff_t>(folder.size()), full.end(), '/',
                 static_cast<char>(Platform::kPathSeparator));
    return full;
}

}  // namespace

bool recordFileStamps(const std::wstring& folder, const std::wstring& record) {
    const std::filesystem::path root = nativePath(folder);
    // Sorted by path: the record, and so the suspects, do not depend on the order in which
    // the system lists a folder.
    std::vector<std::pair<std::string, FileStamp>> stamps;
    std::error_code error;
    // An error while opening the walk, stepping through it or testing an entry ends the loop. The
    // check after the loop then fails the whole call, so no partial record is written.
    std::filesystem::recursive_directory_iterator walk(root, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator();
         walk.increment(error)) {
        // is_regular_file follows links, so a link to a regular file passes it; the is_symlink
        // test keeps such links out.
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) {
            continue;
        }
        std::wstring relative = widePath(walk->path().lexically_relative(root));
        std::replace(relative.begin(), relative.end(), Platform::kPathSeparator, L'/');
        const std::string generic = WideToUtf8(relative);
        // A name no line can hold is not one the launcher installed.
        if (generic.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        // A file whose stamp cannot be taken is left out of the record, so later checks never
        // judge it.
        if (const auto stamp = regularFileStamp(widePath(walk->path()))) {
            stamps.emplace_back(generic, *stamp);
        }
    }
    if (error) {
        Log("file stamps of %s : %s", WideToUtf8(folder).c_str(), error.message().c_str());
        return false;
    }
    std::sort(stamps.begin(), stamps.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = kRecordHeader;
    for (const auto& [path, stamp] : stamps) {
        appendLine(text, stamp, path);
    }
    const std::error_code written = replaceFileDurably(nativePath(record), text);
    if (written) {
        Log("file stamps not written to %s : %s", WideToUtf8(record).c_str(),
            written.message().c_str());
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> stampSuspects(const std::wstring& folder,
                                                      const std::wstring& record) {
    // The size is checked before reading so that an oversized record is never loaded. The length
    // is checked again after the read, because the file may change between the two steps.
    if (fileSizeOrZero(record) > kMaxStampRecordBytes) {
        Log("file stamps %s : larger than %llu bytes, not used", WideToUtf8(record).c_str(),
            static_cast<unsigned long long>(kMaxStampRecordBytes));
        return std::nullopt;
    }
    const std::string text = readFileBytes(record);
    if (text.size() > kMaxStampRecordBytes ||
        text.compare(0, sizeof kRecordHeader - 1, kRecordHeader) != 0) {
        return std::nullopt;
    }
    const std::string folderText = WideToUtf8(asFolderPath(folder));
    std::vector<std::string> suspects;
    std::size_t files = 0;
    // Parsing starts just after the header. Every line must end with '\n': a final line without
    // one makes the record unusable.
    std::size_t at = sizeof kRecordHeader - 1;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos || ++files > kMaxStampedFiles) {
            return std::nullopt;  // cut short, or not ours
        }
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        FileStamp recorded;
        // One bad line rejects the whole record rather than only that line: both numbers must
        // parse, and the path must fit the length limit and pass the archive name policy.
        if (!readNumber(line, recorded.size) || !readNumber(line, recorded.modified) ||
            line.size() > kMaxStampedPathBytes || !ArchivePolicy::isAcceptableName(line, false)) {
            return std::nullopt;
        }
        const std::string path(line);
        const auto now = regularFileStamp(installedPath(folderText, path));
        // A file that is gone, or whose current stamp is unequal to the recorded one, becomes a
        // suspect.
        if (!now || !(*now == recorded)) {
            suspects.push_back(path);
        }
    }
    return suspects;
}

std::wstring stampRecordOf(UPDATE target) {
    // The record is "<target name>.stamps" in the storage folder.
    return joinPath(storageDirectory(), Utf8ToWide(std::string(updateName(target))) + L".stamps");
}

bool recordInstalledFiles(UPDATE target) {
    return recordFileStamps(targetDirectory(target), stampRecordOf(target));
}

std::optional<std::vector<std::string>> suspectInstalledFiles(UPDATE target) {
    return stampSuspects(targetDirectory(target), stampRecordOf(target));
}

}  // namespace Launcher
