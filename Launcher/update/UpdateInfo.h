#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <rapidjson/document.h>

#include "config/VersionInfo.h"
#include "util/Fallbacks.h"
#include "util/ResultCode.h"
#include "util/UpdateTarget.h"

namespace Launcher {

class FileWriteObserver;

// How a downloaded update file is applied to the target folder.
enum UpdateFileType : std::int32_t {
    Rtp = 0,  // a difference file for the patch library
    Zip = 1,  // an archive extracted over the folder
};

// "rtp" (ASCII letter case ignored) gives Rtp; every other text, also null or empty, gives Zip.
UpdateFileType updateFileTypeFromText(const char* text);
// "rtp" or "zip"; "" for any other value.
const char* updateFileTypeText(int type);

// One update manifest of the server: the release now current for a target and the files
// that bring an installation to it. A full archive works from any installed version; a
// difference file works only from the exact version text it is keyed by.
//
// The object belongs to one thread at a time: the manifest loader that fills it, then the
// update worker once that loader's thread has been joined.
class CUpdateINFO : public CVersionInfo {
public:
    // One downloadable file of the manifest.
    struct Item {
        // The URL path below the cdn base URLs: the manifest's base path and the item's
        // "file" text; never a full URL.
        std::string file;
        // Expected byte count, 64-bit: full archives of big games pass 4 GiB. 0 means unknown
        // (no size check, no free-space reserve).
        std::uint64_t size = 0;
        UpdateFileType type = Zip;
        // Kept as the server wrote it; nothing verifies it.
        std::string checksum;
        // The URL path of the signed list of the release's files (update/ReleaseFileList.h)
        // when the item names one ("files", relative like "file"); "" otherwise. Only a full
        // archive has one.
        std::string files;

        // Fills the item from its JSON object; members of the wrong JSON type count as absent.
        void read(const rapidjson::Value& object, const std::string& basePath);
        // Brings the file to `localPath` over the process-wide cdn list, through
        // `localPath` + ".part", which keeps an unfinished transfer for the next attempt. With
        // `resume` a complete file already there is used as it is and the transfer continues
        // after the bytes already in the part file; without, the part file starts afresh.
        // `observer` (may be null) sees the transfers into the part file.
        RESULT_CODE download(const std::wstring& localPath, bool resume,
                             FileWriteObserver* observer = nullptr) const;
        // The part file of a download to `localPath`.
        static std::wstring partPathOf(const std::wstring& localPath);
    };

    // An empty manifest (record type 0): it reads no file.
    CUpdateINFO();

    // Empties the release fields, the full archive's file, size, checksum and file list (its type
    // stays), every difference file and `currentPath`. `fileType` stays.
    void clear() override;
    // Reads a parsed manifest; `INVALID_FORMAT` without an "update" object.
    RESULT_CODE loadDocument(const rapidjson::Document& document) override;

    // `currentPath` from the manifest's own URL path: its folder, without trailing '/'.
    void setCurrentPath(const std::string& manifestUrlPath);

    // Handler of a manifest response for `target`: parses and reads the body and checks that
    // the manifest names the target. A refused manifest raises its telemetry event.
    RESULT_CODE acceptManifest(UPDATE target, const std::string& body, const std::string& url);

    // Starts afresh and fetches the target's manifest over `baseUrls` (first accepted answer
    // wins); the download result, or the last refusal, comes back. Blocks the calling thread.
    // Defined with the manifest loaders.
    RESULT_CODE loadRemote(URLConfig::TFallbacks<std::string>& baseUrls, UPDATE target);

    // The file that brings the installation to the release from any version.
    Item full;
    // Difference files keyed by the exact installed version text they apply to.
    std::unordered_map<std::string, Item> from;
    // The folder of the manifest's URL path; what "{{currentPath}}" stands for in "path".
    std::string currentPath;
    // The root "type" member; informational only.
    UpdateFileType fileType = Zip;

private:
    // The "path" template expanded, with one trailing '/' unless empty.
    std::string basePath() const;
};

}  // namespace Launcher
