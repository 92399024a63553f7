#include "net/Download.h"

#include <vector>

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

// One destination of a cached download, with the record kept beside it.
struct Copy {
    std::size_t index;
    std::wstring destination;
    CacheRecord record;
};

// Replaced as a whole like every kept file; a record that cannot be written only costs a
// whole download next time.
void writeCacheRecord(const std::wstring& path, const CacheRecord& record) {
    const std::string bytes = record.serialize();
    writeFileBytes(bytes.data(), bytes.size(), path);
}

// Moves a fetched copy from `partPath` into place and remembers the server's time of it
// (a time the server did not give leaves no record).
RESULT_CODE placeCopy(const std::wstring& partPath, Copy& copy, std::int64_t fetchedTime,
                      const std::string& remotePath) {
    const RESULT_CODE moved = moveIntoPlace(partPath, copy.destination);
    if (moved != SUCCESS) {
        releasePath(partPath);
        return moved;
    }
    const std::wstring cachePath = copy.destination + L".cache";
    if (fetchedTime > 0) {
        copy.record.lastModified = fetchedTime;
        copy.record.remotePath = remotePath;
        writeCacheRecord(cachePath, copy.record);
    } else {
        releasePath(cachePath);
    }
    return SUCCESS;
}

}  // namespace

std::vector<RESULT_CODE> downloadCachedCopies(const std::string& remotePath,
                                              const std::vector<std::wstring>& destinations,
                                              BaseUrlList& urls, const RemotePathExpander& expand,
                                              const TransferLimits& limits,
                                              const CachedCopyAcceptor& accept) {
    std::vector<RESULT_CODE> results(destinations.size(), INVALID_PARAM);
    std::vector<Copy> copies;
    for (std::size_t index = 0; index < destinations.size(); ++index) {
        if (!remotePath.empty() && !tooShortToTouch(destinations[index])) {
            copies.push_back(Copy{index, destinations[index], {}});
        }
    }
    if (copies.empty()) {
        return results;
    }
    // The request is conditional only when every copy is known to be the server's file of the
    // same time: a copy that is missing or older needs the whole file, and then all get it.
    std::int64_t knownTime = -1;
    for (Copy& copy : copies) {
        createDirectories(parentPath(copy.destination));
        copy.record = CacheRecord::parse(readFileBytes(copy.destination + L".cache"));
        if (copy.record.lastModified > 0 && (!isExistingFile(copy.destination) ||
                                             !sameRemotePath(copy.record.remotePath, remotePath) ||
                                             (accept && !accept(copy.index, copy.destination)))) {
            copy.record.lastModified = 0;
        }
        knownTime =
            knownTime == -1 || knownTime == copy.record.lastModified ? copy.record.lastModified : 0;
    }

    std::int64_t fetchedTime = 0;
    DownloadHooks hooks;
    hooks.limits = limits;
    hooks.onSuccess = [&fetchedTime](CRequestURL& request) {
        curl_off_t fileTime = -1;
        if (curl_easy_getinfo(request.handle(), CURLINFO_FILETIME_T, &fileTime) != CURLE_OK) {
            fileTime = -1;
        }
        fetchedTime = static_cast<std::int64_t>(fileTime);
    };
    // A time no HTTP date can express (a damaged record) is treated as unknown.
    const std::string since = knownTime > 0 ? httpDate(knownTime) : "";
    if (!since.empty()) {
        hooks.onPrepare = [&since](CRequestURL& request) {
            request.addHeader("If-Modified-Since: " + since);
        };
    }

    const std::wstring partPath = copies.front().destination + L".part";
    const std::string requestPath = expand ? expand(remotePath) : remotePath;
    const RESULT_CODE result = downloadToPath(hooks, requestPath, partPath, urls);
    if (result != SUCCESS) {
        // Also after NOT_MODIFIED: the part file was created for an answer that never came.
        releasePath(partPath);
        for (const Copy& copy : copies) {
            results[copy.index] = result;
        }
        return results;
    }
    // The other copies are made from the part file before it moves into its own place.
    const auto refused = [&](const Copy& copy) { return accept && !accept(copy.index, partPath); };
    for (std::size_t i = 1; i < copies.size(); ++i) {
        if (refused(copies[i])) {
            results[copies[i].index] = INVALID_FILE;
            continue;
        }
        const std::wstring copyPart = copies[i].destination + L".part";
        if (copyFileTo(partPath, copyPart)) {
            results[copies[i].index] = placeCopy(copyPart, copies[i], fetchedTime, remotePath);
        } else {
            releasePath(copyPart);
            results[copies[i].index] = FAIL_TO_COPY;
        }
    }
    if (refused(copies.front())) {
        releasePath(partPath);
        results[copies.front().index] = INVALID_FILE;
        return results;
    }
    results[copies.front().index] = placeCopy(partPath, copies.front(), fetchedTime, remotePath);
    return results;
}

RESULT_CODE downloadCached(const std::string& remotePath, const std::wstring& destination,
                           BaseUrlList& urls, const RemotePathExpander& expand) {
    return downloadCachedCopies(remotePath, {destination}, urls, expand).front();
}

}  // namespace Launcher
