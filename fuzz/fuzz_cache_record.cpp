// A ".cache" side file as found on disk: read, written back and read again it must give the
// same record, and its time becomes the If-Modified-Since text of the next request.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/CacheRecord.h"
#include "net/Download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    const Launcher::CacheRecord record = Launcher::CacheRecord::parse(stored);
    const Launcher::CacheRecord again = Launcher::CacheRecord::parse(record.serialize());
    if (again.lastModified != record.lastModified || again.remotePath != record.remotePath) {
        std::abort();
    }
    if (record.lastModified > 0) {
        (void)Launcher::httpDate(record.lastModified);
    }
    return 0;
}
