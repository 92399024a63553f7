#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Thin layer over the standard filesystem library: the raw helpers the file operations
// (FileOperations.h) are made of. Every helper takes wide paths and never lets a filesystem
// error escape (except the two platform calls marked as throwing): the error is logged as
// "<operation> : <error text>", handed to the process-wide file-error observer and turned
// into the failure value.

namespace _Util {

// Owner of one open C stream. Closing (explicitly or at destruction) flushes first when
// `flushOnClose` is set; every stream the launcher opens sets it.
class FilePtr {
public:
    FilePtr() = default;
    FilePtr(std::FILE* stream, bool flushOnClose) : stream_(stream), flushOnClose_(flushOnClose) {}
    // Opens `path` with the C open `mode` ("rb", "wb", "ab", ...), flushing on close.
    FilePtr(const std::wstring& path, const char* mode);
    virtual ~FilePtr();

    FilePtr(const FilePtr&) = delete;
    FilePtr& operator=(const FilePtr&) = delete;
    FilePtr(FilePtr&& other) noexcept;
    FilePtr& operator=(FilePtr&& other) noexcept;

    std::FILE* get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    // Flushes (when set) and closes; false when either failed. Nothing open gives true.
    bool close();

    // The stream's file length in bytes (64-bit), leaving the position as it was; 0 when
    // closed or unknown.
    std::uint64_t length() const;
    // Cuts the file to zero bytes and moves the position to its start; false on failure.
    bool truncate();

private:
    std::FILE* stream_ = nullptr;
    bool flushOnClose_ = false;
};

}  // namespace _Util

namespace Launcher {

// Called with (operation name, error code, error text) for every filesystem error.
using FileErrorObserver =
    std::function<void(const char* where, std::int32_t code, const char* desc)>;

// Replaces the process-wide observer; an empty callable removes it. Installed once at
// start-up, read from any thread afterwards.
void setFileErrorObserver(FileErrorObserver observer);
// Logs "%s : %s" (operation, error text) and hands the error to the observer.
void reportFsError(const char* operation, const std::filesystem::filesystem_error& error);

// Raised for file failures that telemetry tracks as events of their own (name, then text
// fields in order). The file layer sits below telemetry; the run installs the forwarder.
using FileEventObserver = std::function<void(
    const char* eventName, const std::vector<std::pair<const char*, std::string>>& textFields)>;
void setFileEventObserver(FileEventObserver observer);
void raiseFileEvent(const char* eventName,
                    const std::vector<std::pair<const char*, std::string>>& textFields);

// The path as the standard library's native path, and back.
std::filesystem::path nativePath(const std::wstring& path);
std::wstring widePath(const std::filesystem::path& path);

// Opens a C stream on a wide path; null on failure.
std::FILE* openFile(const std::wstring& path, const char* mode);

// The platform's own calls for two operations the Windows toolchain's standard library gets
// wrong (it takes every pair of files for the same file, so an overwriting copy fails with
// "File exists", and it cannot make symbolic links). Each throws
// std::filesystem::filesystem_error on failure, as the standard call would; `copyFileTo` and
// `createSymlink` are the reporting operations built on them.
// Copies `source` over `destination`, replacing a file there.
void copyFileOrThrow(const std::filesystem::path& source, const std::filesystem::path& destination);
// Makes the symbolic link `link` storing the text `target`.
void createSymlinkOrThrow(const std::filesystem::path& target, const std::filesystem::path& link);

// The file's size in bytes, or 0 when it cannot be read; never reported as an error.
std::uint64_t fileSizeOrZero(const std::wstring& path);

bool pathExists(const std::wstring& path);           // "exists"
bool isDirectory(const std::wstring& path);          // "is_directory"
bool isExistingFile(const std::wstring& path);       // exists and is not a folder
bool createDirectory(const std::wstring& path);      // "create_directory"; false if it existed
bool createDirectories(const std::wstring& path);    // true when the folder exists afterwards
bool removeFile(const std::wstring& path);           // "remove"; true when nothing is left there
bool removeTree(const std::wstring& path);           // "remove_all"; true unless an error occurred
bool setCurrentDirectory(const std::wstring& path);  // "current_path"
// "create_symlink": the link at `linkPath` points at `target`, stored with native
// separators and repeated separators collapsed.
bool createSymlink(const std::wstring& target, const std::wstring& linkPath);

// The text up to and including the last separator before the final character.
std::wstring parentDirectory(const std::wstring& path);
// The whole file ("" when it cannot be opened or is empty).
std::string readFileBytes(const std::wstring& path);
// Regular files directly in `directory` whose extension (from the last dot) begins with
// `extension` ignoring ASCII case, in listing order.
std::vector<std::wstring> filesWithExtension(const std::wstring& directory, const char* extension);
// Deletes the ".delete" files left in the launcher folder by earlier runs.
void sweepDeleted();
// Deletes what writes cut short by a kill left in `folder`: every entry whose name ends in one
// of `suffixes` (a file, or a folder with everything in it), logged as "deleting %s". With
// `wholeTree`, the folders below are searched too (links are not followed). The suffixes must
// be ones that no real file carries.
void sweepTemporaries(const std::wstring& folder, const std::vector<std::wstring>& suffixes,
                      bool wholeTree);

}  // namespace Launcher
