#include "net/CurlHandles.h"

#include <array>
#include <mutex>
#include <vector>

namespace Launcher::CurlHandles {

namespace {

class HandleStore {
public:
    HandleStore() {
        // The first easy handle performs libcurl's global initialisation, which the share's
        // TLS session cache relies on.
        if (CURL* first = curl_easy_init()) {
            idle_.push_back(first);
        }
        share_ = curl_share_init();
        if (share_ != nullptr) {
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandleStore::lockData);
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandleStore::unlockData);
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        for (CURL* easy : idle_) {
            curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        }
    }

    CURL* acquire() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!idle_.empty()) {
                CURL* easy = idle_.back();
                idle_.pop_back();
                return easy;
            }
        }
        CURL* easy = curl_easy_init();
        if (easy != nullptr && share_ != nullptr) {
            curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        }
        return easy;
    }

    void release(CURL* easy) {
        if (easy == nullptr) {
            return;
        }
        // Keeps the connections, the share and the caches; drops every option, among them
        // the pointers into the wrapper that is going away.
        curl_easy_reset(easy);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (idle_.size() < kMaxIdleHandles) {
                idle_.push_back(easy);
                return;
            }
        }
        curl_easy_cleanup(easy);
    }

private:
    // libcurl locks one kind of shared data at a time; each kind has its own mutex, so a DNS
    // lookup never waits for a TLS session being stored.
    static void lockData(CURL*, curl_lock_data data, curl_lock_access, void* store) {
        if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
            static_cast<HandleStore*>(store)->dataLocks_[data].lock();
        }
    }
    static void unlockData(CURL*, curl_lock_data data, void* store) {
        if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
            static_cast<HandleStore*>(store)->dataLocks_[data].unlock();
        }
    }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> dataLocks_;
    CURLSH* share_ = nullptr;
    std::mutex lock_;
    std::vector<CURL*> idle_;
};

// Made on first use and never destroyed: a transfer may still run on some thread while the
// static destructors run, and its handle must find the share intact.
HandleStore& store() {
    static HandleStore* const instance = new HandleStore();
    return *instance;
}

}  // namespace

CURL* acquire() {
    return store().acquire();
}

void release(CURL* easy) {
    store().release(easy);
}

}  // namespace Launcher::CurlHandles
