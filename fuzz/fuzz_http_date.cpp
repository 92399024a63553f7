// HTTP dates: the If-Modified-Since text made from a remembered time must read back (with the
// same date parser libcurl applies to Last-Modified) as exactly that time.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/Download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t seconds = 0;
    std::memcpy(&seconds, data, size < sizeof(seconds) ? size : sizeof(seconds));
    const std::string text = Launcher::httpDate(seconds);
    if (text.empty()) {
        if (seconds >= 0 && seconds <= 253402300799) {
            std::abort();
        }
        return 0;
    }
    if (text.size() != 29 || curl_getdate(text.c_str(), nullptr) != static_cast<time_t>(seconds)) {
        std::abort();
    }
    return 0;
}
