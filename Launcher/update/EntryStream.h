#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fs/FileSystem.h"
#include "net/RangeFetch.h"
#include "update/Checksum.h"
#include "update/ReleaseFile.h"

// The bytes of a run of zip entries, from the first entry's local header on, turned into the
// files they hold: each local header checked against the file list, the data inflated (or
// copied when stored) into a temporary file beside the target while it is digested, and the
// file put in place only once its size and SHA-256 are those of the list. Nothing is held in
// memory beyond a block; a file that does not check out never replaces anything.
namespace Launcher {

// Why a stream stopped taking bytes.
enum class EntryFault {
    none,
    // The bytes are not the entry the list places there: a local header that is missing,
    // names another file or another method, or overlaps the next entry.
    foreignBytes,
    // The entry's data is not the listed file: it does not inflate, or its size or SHA-256
    // differ.
    contentMismatch,
    // This machine could not take the file: a folder or temporary file that cannot be made,
    // a full disk, a path leading out of the target folder through a link.
    localFailure,
};

class EntryStream {
public:
    // `entries` sorted by header offset, not empty, acceptable to `listedFilesProblem`;
    // their files go below `folder`. The stream starts at the first entry's header.
    EntryStream(std::vector<ReleaseFile> entries, std::filesystem::path folder);
    // Removes the temporary file of an entry left unfinished.
    ~EntryStream();
    EntryStream(const EntryStream&) = delete;
    EntryStream& operator=(const EntryStream&) = delete;

    // The next bytes of the archive, in order from `position()`. Bytes between the entries
    // and after the last one are skipped. False once a fault stopped the stream (see
    // `fault`); no byte is taken after that.
    bool consume(const char* data, std::size_t size);

    // Every entry is in place.
    bool finished() const { return next_ == entries_.size(); }
    // The archive offset of the next byte the stream expects.
    std::uint64_t position() const { return position_; }
    // While not finished: the bytes still needed, from `position()` to the end of the last
    // entry (exact once that entry's header arrived, with the extra field slack before).
    ByteRange remaining() const;

    EntryFault fault() const { return fault_; }
    // What went wrong, for the log; "" without a fault.
    const std::string& faultText() const { return faultText_; }

    // The entries put in place so far, in order.
    const std::vector<ReleaseFile>& mended() const { return mended_; }
    // The entries not yet in place, in order.
    std::vector<ReleaseFile> unfinished() const;

private:
    enum class Phase { beforeHeader, header, nameAndExtra, data };
    class Decoder;

    bool fail(EntryFault fault, std::string text);
    // Each takes what it needs of the bytes, advancing them; false on a fault.
    bool skipToHeader(const char*& data, std::size_t& size);
    bool readHeader(const char*& data, std::size_t& size);
    bool readNameAndExtra(const char*& data, std::size_t& size);
    bool readData(const char*& data, std::size_t& size);
    bool openTarget();
    bool writeOutput(const char* data, std::size_t size);
    bool finishEntry();
    void discardTemporary();

    std::vector<ReleaseFile> entries_;
    std::filesystem::path folder_;
    std::size_t next_ = 0;
    std::uint64_t position_ = 0;
    Phase phase_ = Phase::beforeHeader;
    std::string header_;
    std::size_t nameAndExtraLength_ = 0;
    std::uint64_t dataEnd_ = 0;
    bool headerKnown_ = false;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    _Util::FilePtr output_;
    std::unique_ptr<Decoder> decoder_;
    StreamDigest digest_{DigestAlgorithm::Sha256};

    EntryFault fault_ = EntryFault::none;
    std::string faultText_;
    std::vector<ReleaseFile> mended_;
};

}  // namespace Launcher
