#include "net/Download.h"

#include <cstdio>

#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "net/CacheRecord.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Remote paths are compared the way the servers treat them: ASCII letters without case.
bool sameRemotePath(const std::string& left, const std::string& right) {
    return left.size() == right.size() && CompareNoCase(left.c_str(), right.c_str()) == 0;
}

void writeCacheRecord(const std::wstring& path, const CacheRecord& record) {
    _Util::FilePtr file(path, "wb");
    if (!file) {
        return;
    }
    const std::string bytes = record.serialize();
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
}

}  // namespace

RESULT_CODE downloadCached(const std::string& remotePath, const std::wstring& destination,
                           BaseUrlList& urls, const RemotePathExpander& expand) {
    if (remotePath.empty() || tooShortToTouch(destination)) {
        return INVALID_PARAM;
    }
    createDirectories(parentPath(destination));

    const std::wstring cachePath = destination + L".cache";
    CacheRecord record = CacheRecord::parse(readFileBytes(cachePath));
    if (record.lastModified > 0 &&
        (!isExistingFile(destination) || !sameRemotePath(record.remotePath, remotePath))) {
        record.lastModified = 0;
    }

    DownloadHooks hooks;
    hooks.onSuccess = [&record](CRequestURL& request) {
        curl_off_t fileTime = -1;
        if (curl_easy_getinfo(request.handle(), CURLINFO_FILETIME_T, &fileTime) != CURLE_OK) {
            fileTime = -1;
        }
        record.lastModified = static_cast<std::int64_t>(fileTime);
    };
    // A time no HTTP date can express (a damaged record) is treated as unknown.
    const std::string since = record.lastModified > 0 ? httpDate(record.lastModified) : "";
    if (!since.empty()) {
        hooks.onPrepare = [&since](CRequestURL& request) {
            request.addHeader("If-Modified-Since: " + since);
        };
    }

    const std::wstring partPath = destination + L".part";
    const std::string requestPath = expand ? expand(remotePath) : remotePath;
    const RESULT_CODE result = downloadToPath(hooks, requestPath, partPath, urls);
    if (result == SUCCESS) {
        const RESULT_CODE moved = moveIntoPlace(partPath, destination);
        if (moved != SUCCESS) {
            releasePath(partPath);
            return moved;
        }
        if (record.lastModified > 0) {
            record.remotePath = remotePath;
            writeCacheRecord(cachePath, record);
        } else {
            releasePath(cachePath);
        }
        return SUCCESS;
    }
    // Also after NOT_MODIFIED: the part file was created for an answer that never came.
    releasePath(partPath);
    return result;
}

}  // namespace Launcher
