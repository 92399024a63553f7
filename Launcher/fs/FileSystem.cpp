/*
 * Implements the wide-path filesystem helpers. Most of them wrap a standard filesystem call and
 * turn a thrown filesystem_error into their failure value through reportFsError, which logs the
 * error and hands it to the installed observer. Both observers live in one lazily built
 * process-wide record guarded by a mutex. FilePtr owns a C stream and flushes it before closing.
 * Both sweeps list their matches first and delete them afterwards.
 */
#include "fs/FileSystem.h"

#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace fsys = std::filesystem;

namespace _Util {

// The stream comes from openFile, so a failed open leaves it null and the object tests false.
FilePtr::FilePtr(const std::wstring& path, const char* mode)
    : stream_(Launcher::openFile(path, mode)), flushOnClose_(true) {}

FilePtr::~FilePtr() {
    close();
}

// The source is left with a null stream, so its destructor closes nothing.
FilePtr::FilePtr(FilePtr&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), flushOnClose_(other.flushOnClose_) {}

FilePtr& FilePtr::operator=(FilePtr&& other) noexcept {
    // Without this guard a self-move would close the stream and then take back the null it left
    // behind.
    if (this != &other) {
        close();
        stream_ = std::exchange(other.stream_, nullptr);
        flushOnClose_ = other.flushOnClose_;
    }
    return *this;
}

bool FilePtr::close() {
    if (stream_ == nullptr) {
        return true;
    }
    // The fclose runs even when the flush fails, and the pointer is cleared either way, so a
    // second close returns true.
    const bool flushed = !flushOnClose_ || std::fflush(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return flushed && closed;
}

}  // namespace _Util

namespace Launcher {

namespace {

// Observers are installed at start-up and read on error paths of any thread; tests swap
// them, so each use copies the current one under the lock and calls it outside.
struct Observers {
    std::mutex mutex;
    FileErrorObserver fileError;
    FileEventObserver fileEvent;
};

Observers& observers() {
    // Constructed once on first use, which the language synchronises across threads.
    static Observers instance;
    return instance;
}

// Separators turned into the native one; a run of them after the leading root collapsed.
std::wstring normalisedLinkTarget(const std::wstring& target) {
    std::wstring out;
    std::size_t pos = 0;
    // Leading separators are kept one for one, so a path that opens with two keeps two; only later
    // runs collapse. For example, a, three separators, b becomes a, one separator, b.
    while (pos < target.size() && isPathSeparator(target[pos])) {
        out.push_back(Platform::kPathSeparator);
        ++pos;
    }
    for (; pos < target.size(); ++pos) {
        if (!isPathSeparator(target[pos])) {
            out.push_back(target[pos]);
        } else if (out.empty() || out.back() != Platform::kPathSeparator) {
            out.push_back(Platform::kPathSeparator);
        }
    }
    return out;
}

// The file name's part from its last dot, as narrow text ("" without a dot).
std::string extensionOf(const fsys::path& path) {
    // Only the file name's last dot counts: archive.tar.delete gives .delete, and dots in parent
    // folders are ignored.
    const std::string name = WideToUtf8(widePath(path.filename()));
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

void setFileErrorObserver(FileErrorObserver observer) {
    std::lock_guard<std::mutex> lock(observers().mutex);
    observers().fileError = std::move(observer);
}

void reportFsError(const char* operation, const fsys::filesystem_error& error) {
    Log("%s : %s", operation, error.what());
    FileErrorObserver observer;
    {
        std::lock_guard<std::mutex> lock(observers().mutex);
        observer = observers().fileError;
    }
    if (observer) {
        observer(operation, static_cast<std::int32_t>(error.code().value()), error.what());
    }
}

void setFileEventObserver(FileEventObserver observer) {
    std::lock_guard<std::mutex> lock(observers().mutex);
    observers().fileEvent = std::move(observer);
}

void raiseFileEvent(const char* eventName,
                    const std::vector<std::pair<const char*, std::string>>& textFields) {
    FileEventObserver observer;
    {
        std::lock_guard<std::mutex> lock(observers().mutex);
        observer = observers().fileEvent;
    }
    if (observer) {
        observer(eventName, textFields);
    }
}

std::uint64_t fileSizeOrZero(const std::wstring& path) {
    std::error_code error;
    const std::uintmax_t size = fsys::file_size(nativePath(path), error);
    // Any error, including a missing file or a folder, gives 0, the same as an empty file.
    return error ? 0 : static_cast<std::uint64_t>(size);
}

bool pathExists(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    try {
        // Only errors that the call throws are reported; a missing path is a plain false.
        return fsys::exists(nativePath(path));
    } catch (const fsys::filesystem_error& error) {
        reportFsError("exists", error);
        return false;
    }
}

bool isDirectory(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    try {
        return fsys::is_directory(nativePath(path));
    } catch (const fsys::filesystem_error& error) {
        reportFsError("is_directory", error);
        return false;
    }
}

bool isExistingFile(const std::wstring& path) {
    // These are two separate queries, so the path can change between them, and each one may report
    // its own error.
    return pathExists(path) && !isDirectory(path);
}

bool createDirectory(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    try {
        return fsys::create_directory(nativePath(path));
    } catch (const fsys::filesystem_error& error) {
        reportFsError("create_directory", error);
        return false;
    }
}

bool createDirectories(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    // An existing folder ends the recursion, so only the missing tail of the path is created,
    // parents first.
    if (isDirectory(path)) {
        return true;
    }
    if (!createDirectories(parentDirectory(path))) {
        return false;
    }
    // create_directory also returns false when the folder appeared in between, so that race counts
    // as a failure.
    return createDirectory(path);
}

bool removeFile(const std::wstring& path) {
    if (tooShortToTouch(path)) {
        return false;
    }
    try {
        // A thrown error is reported but not returned; the result comes from checking the path
        // afterwards.
        fsys::remove(nativePath(path));
    } catch (const fsys::filesystem_error& error) {
        reportFsError("remove", error);
    }
    // A path that never existed gives true.
    return !pathExists(path);
}

bool removeTree(const std::wstring& path) {
    if (tooShortToTouch(path)) {
        return false;
    }
    try {
        // The count that remove_all returns is dropped, so a missing path also counts as success.
        fsys::remove_all(nativePath(path));
        return true;
    } catch (const fsys::filesystem_error& error) {
        reportFsError("remove_all", error);
        return false;
    }
}

bool setCurrentDirectory(const std::wstring& path) {
    if (tooShortToTouch(path)) {
        return false;
    }
    try {
        fsys::current_path(nativePath(path));
        return true;
    } catch (const fsys::filesystem_error& error) {
        reportFsError("current_path", error);
        return false;
    }
}

bool createSymlink(const std::wstring& target, const std::wstring& linkPath) {
    if (target.empty() || linkPath.empty()) {
        return false;
    }
    try {
        createSymlinkOrThrow(nativePath(normalisedLinkTarget(target)), nativePath(linkPath));
        return true;
    } catch (const fsys::filesystem_error& error) {
        reportFsError("create_symlink", error);
        return false;
    }
}

std::wstring parentDirectory(const std::wstring& path) {
    return parentPath(path);
}

std::string readFileBytes(const std::wstring& path) {
    _Util::FilePtr file(path, "rb");
    if (!file) {
        return {};
    }
    const std::uint64_t length = file.length();
    // An empty file returns the same empty string as one that cannot be opened; a length beyond
    // size_t also gives empty.
    if (length == 0 || length > std::numeric_limits<std::size_t>::max()) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
    bytes.resize(read);
    return bytes;
}

std::vector<std::wstring> filesWithExtension(const std::wstring& directory, const char* extension) {
    std::vector<std::wstring> found;
    if (directory.empty() || extension == nullptr || *extension == '\0') {
        return found;
    }
    const std::size_t extensionLength = std::char_traits<char>::length(extension);
    try {
        for (const auto& entry : fsys::directory_iterator(nativePath(directory))) {
            std::error_code ignored;
            // Status errors are swallowed: an entry whose type cannot be read is skipped.
            if (!entry.is_regular_file(ignored)) {
                continue;
            }
            const std::string own = extensionOf(entry.path());
            // The compare covers only the first extensionLength characters, so this is a prefix
            // match: with .delete, both .delete and .deleted pass. The size check keeps the
            // compare within the file's extension.
            if (own.size() >= extensionLength &&
                CompareNoCase(own.c_str(), extension, extensionLength) == 0) {
                found.push_back(widePath(entry.path()));
            }
        }
    } catch (const fsys::filesystem_error& error) {
        // Entries found before the listing failed are still returned.
        reportFsError("directory_iterator", error);
    }
    return found;
}

void sweepDeleted() {
    // The whole list is made before any file is removed.
    for (const auto& path : filesWithExtension(launcherDirectory(), ".delete")) {
        try {
            Log("deleting %s", WideToUtf8(path).c_str());
            removeFile(path);
        } catch (const std::exception& error) {
            Log("failed to delete %s", error.what());
        }
    }
}

namespace {

bool endsWithAny(const std::wstring& name, const std::vector<std::wstring>& suffixes) {
    for (const std::wstring& suffix : suffixes) {
        // This is an exact, case-sensitive suffix match, and an empty suffix matches nothing.
        if (!suffix.empty() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void sweepTemporaries(const std::wstring& folder, const std::vector<std::wstring>& suffixes,
                      bool wholeTree) {
    // Nothing is searched when the folder is missing or tooShortToTouch rejects it.
    if (tooShortToTouch(folder) || !isDirectory(folder)) {
        return;
    }
    std::vector<std::wstring> found;
    try {
        const auto options = fsys::directory_options::skip_permission_denied;
        if (wholeTree) {
            for (auto entry = fsys::recursive_directory_iterator(nativePath(folder), options);
                 entry != fsys::recursive_directory_iterator(); ++entry) {
                if (endsWithAny(widePath(entry->path().filename()), suffixes)) {
                    found.push_back(widePath(entry->path()));
                    // A matched folder is deleted whole, so its contents are not listed.
                    entry.disable_recursion_pending();
                }
            }
        } else {
            for (const auto& entry : fsys::directory_iterator(nativePath(folder), options)) {
                if (endsWithAny(widePath(entry.path().filename()), suffixes)) {
                    found.push_back(widePath(entry.path()));
                }
            }
        }
    } catch (const fsys::filesystem_error& error) {
        // What was found before the listing failed is still removed.
        reportFsError("directory_iterator", error);
    }
    for (const std::wstring& path : found) {
        Log("deleting %s", WideToUtf8(path).c_str());
        // Each match, file or folder, goes through removeTree; a failure is reported there and the
        // rest are still deleted.
        removeTree(path);
    }
}

}  // namespace Launcher
