#include "net/Download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "net/BaseUrlWalk.h"
#include "net/SilentServers.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Receive buffer of file downloads.
constexpr long kFileChunkSize = 512L * 1024;
// libcurl hands the body over in pieces of at most 16 KiB, which the stream would pass on as
// two write calls each (its own small buffer, then the rest): gathering them into blocks this
// large cuts the system calls per gigabyte from about 130,000 to about 8,000, while a run that
// is killed loses little of what it had received.
constexpr std::size_t kWriteBlock = 256 * 1024;

// The body's bytes on their way into the file, a block at a time. What is gathered reaches the
// file before the attempt ends, whatever its outcome, so a later attempt resumes after it.
class BlockWriter {
public:
    BlockWriter(std::FILE* file, FileWriteObserver* observer) : file_(file), observer_(observer) {
        block_.reserve(kWriteBlock);
    }

    bool append(const char* data, std::size_t size) {
        if (block_.size() + size > kWriteBlock && !flush()) {
            return false;
        }
        if (size >= kWriteBlock) {
            return write(data, size);
        }
        block_.insert(block_.end(), data, data + size);
        return true;
    }

    bool flush() {
        const bool written = block_.empty() || write(block_.data(), block_.size());
        block_.clear();
        return written;
    }

private:
    bool write(const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file_) != size) {
            return false;
        }
        if (observer_ != nullptr) {
            observer_->onWritten(data, size);
        }
        return true;
    }

    std::FILE* file_;
    FileWriteObserver* observer_;
    std::vector<char> block_;
};

// The HTTP status counts as success.
bool isSuccessStatus(std::int32_t status) {
    return status >= 200 && status <= 299;
}

// Where the transfer of a companion can be reached from the thread that waits for it, to be
// stopped when its result is no longer wanted.
class TransferSlot {
public:
    // Before the transfer starts; false when it is no longer wanted (it must not start).
    bool enter(CURLWrapper& request) {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_) {
            return false;
        }
        live_ = &request;
        return true;
    }
    // After the transfer ended, before the request is destroyed.
    void leave() {
        std::lock_guard<std::mutex> guard(lock_);
        live_ = nullptr;
    }
    // Stops the transfer in flight, and any that would start.
    void stop() {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
        if (live_ != nullptr) {
            live_->stop();
        }
    }

private:
    std::mutex lock_;
    CURLWrapper* live_ = nullptr;
    bool stopped_ = false;
};

RESULT_CODE downloadTextOnce(const std::string& url, SilenceBudget& silence, long timeoutSeconds,
                             const TextHandler& handler, TransferSlot* slot = nullptr) {
    std::string body;
    CURLcode transfer = CURLE_OK;
    std::int32_t status = 0;
    bool cancelled = false;
    {
        CRequestURL request(runCancelPool());
        if (slot != nullptr && !slot->enter(request)) {
            return FAIL_TO_DOWNLOAD_CONFIG;
        }
        curl_easy_setopt(request.handle(), CURLOPT_TIMEOUT, timeoutSeconds);
        curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
        silence.bound(request);
        // Documents fetched this way are a few kilobytes. A server that keeps sending (broken,
        // or hostile) would otherwise grow the buffer until the time limit ends the transfer,
        // which at network speed is far more memory than the launcher may take; a body that
        // large cannot be a document we want, so the attempt fails like any bad answer.
        request.setWriteSink([&body](const char* data, std::uint32_t size) {
            if (body.size() + size > kMaxTextBody) {
                return false;
            }
            body.append(data, size);
            return true;
        });
        transfer = request.perform();
        if (slot != nullptr) {
            slot->leave();
        }
        silence.settle(request, transfer, url);
        status = request.responseCode();
        cancelled = request.isCancelledByPool();
    }
    // The request is gone before the handler runs: handlers may start transfers of their own.
    if (transfer == CURLE_OK && isSuccessStatus(status) && !body.empty()) {
        return handler(body, url);
    }
    Log("fail to download config(%d, %d) %s ", static_cast<int>(transfer), status, url.c_str());
    return cancelled ? USERCANCELED : FAIL_TO_DOWNLOAD_CONFIG;
}

// The companion of one attempt of `downloadTextWithCompanion`, fetched on a thread of its own
// (over a list of just the attempt's base URL, as a document of its own) while the document
// transfers.
class CompanionFetch {
public:
    CompanionFetch(const std::string& baseUrl, const std::string& path, long timeoutSeconds)
        : path_(path), timeoutSeconds_(timeoutSeconds) {
        urls_.add(baseUrl, false);
        try {
            thread_ = std::thread([this] { fetch(); });
        } catch (const std::system_error&) {
            // No thread to be had: `take` fetches it after the document instead.
        }
    }
    ~CompanionFetch() {
        if (thread_.joinable()) {
            slot_.stop();
            thread_.join();
        }
    }
    CompanionFetch(const CompanionFetch&) = delete;
    CompanionFetch& operator=(const CompanionFetch&) = delete;

    // Waits for the companion; its body, "" when it could not be fetched.
    std::string take() {
        if (thread_.joinable()) {
            thread_.join();
        } else {
            fetch();
        }
        return std::move(body_);
    }

private:
    void fetch() {
        walkBaseUrls(path_, urls_, [this](const std::string& url, SilenceBudget& silence) {
            return downloadTextOnce(
                url, silence, timeoutSeconds_,
                [this](const std::string& body, const std::string&) {
                    body_ = body;
                    return SUCCESS;
                },
                &slot_);
        });
    }

    const std::string path_;
    const long timeoutSeconds_;
    BaseUrlList urls_;
    TransferSlot slot_;
    std::string body_;
    std::thread thread_;
};

// One attempt into `file`, which keeps what earlier attempts or runs left in it.
RESULT_CODE downloadFileOnce(const std::string& url, SilenceBudget& silence, _Util::FilePtr& file,
                             const DownloadHooks& hooks, std::uint64_t expectedSize,
                             FileWriteObserver* observer) {
    CRequestURL request(runCancelPool());
    if (hooks.onPrepare) {
        hooks.onPrepare(request);
    }
    // Measuring the length also flushes the stream, so the file holds every byte counted.
    const std::uint64_t offset = file ? file.length() : 0;
    if (observer != nullptr) {
        observer->onAttemptStart(offset);
    }
    if (offset != 0) {
        curl_easy_setopt(request.handle(), CURLOPT_RESUME_FROM_LARGE,
                         static_cast<curl_off_t>(offset));
    }
    std::uint64_t received = offset;
    std::uint64_t total = offset;
    curl_off_t announced = -1;
    std::optional<RESULT_CODE> rejected;
    // What the file would have held with the chunk that went past the expected size.
    std::optional<std::uint64_t> overrun;

    const TransferLimits& limits = hooks.limits;
    if (limits.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *limits.deadline - std::chrono::steady_clock::now());
        // 0 would mean no limit at all.
        curl_easy_setopt(request.handle(), CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }
    request.validator = [&](CRequestURL& self) {
        if (curl_easy_getinfo(self.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
            CURLE_OK) {
            announced = -1;
        }
        if (limits.maxBytes != 0 && announced > 0 &&
            offset + static_cast<std::uint64_t>(announced) > limits.maxBytes) {
            Log("download refused : %lld bytes announced, at most %llu - %s",
                static_cast<long long>(announced), static_cast<unsigned long long>(limits.maxBytes),
                url.c_str());
            rejected = FAIL_TO_DOWNLOAD;
            return false;
        }
        // An unknown length (-1) lands here too: total then reads offset - 1.
        total += static_cast<std::uint64_t>(announced);
        if (announced <= 0 || expectedSize == 0 || expectedSize == total) {
            return true;
        }
        enQueue(Events::mismatchFileSize(url, expectedSize, total,
                                         static_cast<std::int64_t>(announced)));
        rejected = MISMATCH_FILE_SIZE;
        return false;
    };
    curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
    // Payloads run to gigabytes: bigger chunks mean far fewer receive calls, file writes,
    // progress reports and thread yields per byte (libcurl's default is 16 KiB).
    curl_easy_setopt(request.handle(), CURLOPT_BUFFERSIZE, kFileChunkSize);
    BlockWriter writer(file.get(), observer);
    bool overLimit = false;
    request.setWriteSink([&](const char* data, std::uint32_t size) {
        // A body without a length (or with a false one) can run on for ever: the transfer
        // ends at the first byte beyond the expected size, before it reaches the disk.
        if (expectedSize != 0 && size > expectedSize - std::min(received, expectedSize)) {
            overrun = received + size;
            return false;
        }
        if (limits.maxBytes != 0 && received + size > limits.maxBytes) {
            overLimit = true;
            return false;
        }
        if (!writer.append(data, size)) {
            return false;
        }
        received += size;
        if (RunHost* host = RunHost::current()) {
            host->postProgress(
                total == 0 ? 0.0f : static_cast<float>(received) / static_cast<float>(total));
        }
        return true;
    });

    silence.bound(request);
    CURLcode transfer = request.perform();
    silence.settle(request, transfer, url);
    if (!writer.flush() && transfer == CURLE_OK) {
        transfer = CURLE_WRITE_ERROR;
    }
    const std::int32_t status = request.responseCode();
    if (rejected) {
        return *rejected;
    }
    if (overrun) {
        Log("more than %llu bytes from %s : transfer stopped, file emptied",
            static_cast<unsigned long long>(expectedSize), url.c_str());
        enQueue(Events::mismatchFileSize(url, expectedSize, *overrun,
                                         static_cast<std::int64_t>(announced)));
        // Not one byte of an answer that is not the expected file can be trusted, nor what
        // an earlier attempt left for it to continue.
        file.truncate();
        return MISMATCH_FILE_SIZE;
    }
    if (overLimit) {
        Log("download abandoned : more than %llu bytes - %s",
            static_cast<unsigned long long>(limits.maxBytes), url.c_str());
        return FAIL_TO_DOWNLOAD;
    }
    if (status == 304) {
        Log("already newest url  : %s", url.c_str());
        return NOT_MODIFIED;
    }
    if (status == 416) {
        return FAIL_TO_RESUME_DOWNLOAD;
    }
    if (transfer != CURLE_OK || !isSuccessStatus(status)) {
        Log("Fail to download result code %d statuscode %d - %s", static_cast<int>(transfer),
            status, url.c_str());
        if (request.isCancelledByPool()) {
            return USERCANCELED;
        }
        // A server that ignores the range answers with the whole file, which libcurl refuses
        // to append to the part file, and would refuse the same way on every later run. Like
        // 416: the part file cannot be continued, the caller starts it afresh.
        return transfer == CURLE_RANGE_ERROR ? FAIL_TO_RESUME_DOWNLOAD : FAIL_TO_DOWNLOAD;
    }
    // A server that sends no length and closes early looks like a complete transfer to
    // libcurl; the caller would move the short file into place as if it were whole.
    if (expectedSize != 0 && received != expectedSize) {
        enQueue(Events::mismatchFileSize(url, expectedSize, received,
                                         static_cast<std::int64_t>(announced)));
        return MISMATCH_FILE_SIZE;
    }
    // Bytes still buffered in the stream could fail to reach the disk later, after the file
    // was reported complete.
    if (std::fflush(file.get()) != 0) {
        Log("Fail to download result code %d statuscode %d - %s", CURLE_WRITE_ERROR, status,
            url.c_str());
        return FAIL_TO_DOWNLOAD;
    }
    if (observer != nullptr) {
        const RESULT_CODE judged = observer->onTransferComplete(url);
        if (judged != SUCCESS) {
            // The next base URL starts afresh rather than after bytes known to be wrong.
            file.truncate();
            return judged;
        }
    }
    if (hooks.onSuccess) {
        hooks.onSuccess(request);
    }
    return SUCCESS;
}

}  // namespace

RESULT_CODE downloadText(const std::string& remotePath, BaseUrlList& urls, long timeoutSeconds,
                         const TextHandler& handler) {
    return walkBaseUrls(remotePath, urls, [&](const std::string& url, SilenceBudget& silence) {
        return downloadTextOnce(url, silence, timeoutSeconds, handler);
    });
}

RESULT_CODE downloadTextWithCompanion(const std::string& remotePath,
                                      const std::string& companionPath, BaseUrlList& urls,
                                      long timeoutSeconds, const PairedTextHandler& handler) {
    return walkBaseUrls(remotePath, urls, [&](const std::string& url, SilenceBudget& silence) {
        CompanionFetch companion(url.substr(0, url.size() - remotePath.size()), companionPath,
                                 timeoutSeconds);
        return downloadTextOnce(url, silence, timeoutSeconds,
                                [&](const std::string& body, const std::string& documentUrl) {
                                    return handler(body, documentUrl, companion.take());
                                });
    });
}

RESULT_CODE downloadToFile(const std::string& remotePath, _Util::FilePtr& file, bool resume,
                           std::uint64_t expectedSize, BaseUrlList& urls,
                           FileWriteObserver* observer) {
    if (!file) {
        return INVALID_FILE;
    }
    DownloadHooks hooks;
    if (!resume) {
        hooks.onPrepare = [&file](CRequestURL&) { file.truncate(); };
    }
    return walkBaseUrls(remotePath, urls, [&](const std::string& url, SilenceBudget& silence) {
        return downloadFileOnce(url, silence, file, hooks, expectedSize, observer);
    });
}

RESULT_CODE downloadToPath(const DownloadHooks& hooks, const std::string& remotePath,
                           const std::wstring& destination, BaseUrlList& urls) {
    _Util::FilePtr file(destination, "wb");
    if (!file) {
        Log("Fail to open file %s", WideToUtf8(destination).c_str());
        return FAIL_TO_OPEN_FILE;
    }
    const std::function<bool()> expired = [&hooks] {
        return hooks.limits.deadline && std::chrono::steady_clock::now() >= *hooks.limits.deadline;
    };
    const RESULT_CODE result = walkBaseUrls(
        remotePath, urls,
        [&](const std::string& url, SilenceBudget& silence) {
            return downloadFileOnce(url, silence, file, hooks, 0, nullptr);
        },
        expired);
    if (!file.close() && result == SUCCESS) {
        return FAIL_TO_DOWNLOAD;
    }
    return result;
}

}  // namespace Launcher
