/*
 * Turns the bytes of archive ranges into checked files, entry by entry in header offset order.
 * consume drives a phase machine: skip to the header, read its fixed part, read the name and extra
 * field, then the data. position_ tracks the archive offset of the next byte, so chunks may split
 * anywhere. Each entry is decoded into a temporary file beside its target and hashed, and it is
 * moved into place only when its size and SHA-256 match the list. The first fault is kept and ends
 * the stream; remaining and unfinished tell the caller what is still to fetch.
 */
#include "update/EntryStream.h"

#include <zlib.h>

#include <algorithm>
#include <system_error>

#include "log/Log.h"
#include "update/EntryRuns.h"
#include "util/FileReplace.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
// Inflated bytes go to the digest and the file a block at a time.
constexpr std::size_t kOutputBlock = 256 * 1024;

// Byte `at` is the least significant: the loop starts at the last byte and shifts each earlier
// byte in below it.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Whether `path` (whose folders may not exist yet) stays below `folder` once the links on
// its way that exist are followed.
bool staysBelow(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    if (error) {
        return false;
    }
    // A folder that does not exist yet keeps the trailing separator it was given.
    if (!base.has_filename()) {
        base = base.parent_path();
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) {
        return false;
    }
    // All of the folder's components must begin the resolved path, and the path needs at least one
    // more, so the folder itself does not count as below.
    const auto [baseEnd, pathAt] =
        std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    return baseEnd == base.end() && pathAt != resolved.end();
}

}  // namespace

// Turns an entry's data into the file's bytes: raw deflate, or stored bytes as they are.
class EntryStream::Decoder {
public:
    // -MAX_WBITS selects raw deflate with no zlib header, as zip entries store it. A failed init
    // leaves ready_ false, and then every feed fails.
    explicit Decoder(bool deflated) : deflated_(deflated) {
        if (deflated_) {
            ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
        }
    }
    ~Decoder() {
        if (deflated_ && ready_) {
            inflateEnd(&stream_);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Hands the file bytes of `size` data bytes to `output`; false when the data is not a
    // valid stream (or runs on past its end), or `output` refuses.
    template <typename Output>
    bool feed(const char* data, std::size_t size, Output&& output) {
        if (!deflated_) {
            return output(data, size);
        }
        if (!ready_ || (ended_ && size != 0)) {
            return false;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        // Also once the input is used up: a full output block may leave output pending.
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(block_);
            stream_.avail_out = sizeof(block_);
            // Z_BUF_ERROR only means that no progress is possible with the input given. It ends
            // this call instead of failing, since more input may come in the next chunk.
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                return false;
            }
            const std::size_t produced = sizeof(block_) - stream_.avail_out;
            if (produced != 0 && !output(block_, produced)) {
                return false;
            }
            ended_ = status == Z_STREAM_END;
            // The loop goes on only while the output block came back full, because inflate may
            // still hold output after its input is used up.
            if (ended_ || status == Z_BUF_ERROR ||
                (stream_.avail_in == 0 && stream_.avail_out != 0)) {
                break;
            }
        }
        // Data after the end of the deflate stream is not what the list describes.
        return stream_.avail_in == 0;
    }

    // Whether the data seen is a whole stream.
    bool complete() const { return !deflated_ || ended_; }

private:
    bool deflated_;
    bool ready_ = false;
    bool ended_ = false;
    z_stream stream_{};
    char block_[kOutputBlock];
};

EntryStream::EntryStream(std::vector<ReleaseFile> entries, std::filesystem::path folder)
    : entries_(std::move(entries)), folder_(std::move(folder)) {
    // The stream starts at the first entry's header, which is the first byte of the range the
    // caller asks for; `entries` must not be empty.
    position_ = entries_.front().headerOffset;
}

EntryStream::~EntryStream() {
    discardTemporary();
}

void EntryStream::discardTemporary() {
    if (temporary_.empty()) {
        return;
    }
    output_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
}

// The fault is recorded, and from then on every consume call returns false at once. The temporary
// file of the entry in progress is removed.
bool EntryStream::fail(EntryFault fault, std::string text) {
    fault_ = fault;
    faultText_ = std::move(text);
    discardTemporary();
    return false;
}

ByteRange EntryStream::remaining() const {
    std::vector<ReleaseFile> rest(entries_.begin() + static_cast<std::ptrdiff_t>(next_),
                                  entries_.end());
    // Example: when the last entry's header has been read and its data ends at 5000, the range
    // becomes position_ to 4999 instead of the slack-padded run end. The max keeps last from
    // falling below first.
    ByteRange range{position_, runRange(rest).last};
    if (headerKnown_ && next_ + 1 == entries_.size()) {
        range.last = dataEnd_ - 1;
    }
    range.last = std::max(range.last, range.first);
    return range;
}

std::vector<ReleaseFile> EntryStream::unfinished() const {
    return {entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end()};
}

bool EntryStream::consume(const char* data, std::size_t size) {
    if (fault_ != EntryFault::none) {
        return false;
    }
    // An entry with no data bytes finishes without any byte arriving for it.
    while (!finished() && (size != 0 || (phase_ == Phase::data && position_ == dataEnd_))) {
        bool going = true;
        switch (phase_) {
            case Phase::beforeHeader:
                going = skipToHeader(data, size);
                break;
            case Phase::header:
                going = readHeader(data, size);
                break;
            case Phase::nameAndExtra:
                going = readNameAndExtra(data, size);
                break;
            case Phase::data:
                going = readData(data, size);
                break;
        }
        if (!going) {
            return false;
        }
    }
    // What follows the last entry (the next entries, the central directory) is not wanted.
    position_ += size;
    return true;
}

bool EntryStream::skipToHeader(const char*& data, std::size_t& size) {
    // Bytes of other entries lying between wanted ones are passed over.
    const std::uint64_t skip =
        std::min<std::uint64_t>(size, entries_[next_].headerOffset - position_);
    data += skip;
    size -= static_cast<std::size_t>(skip);
    position_ += skip;
    if (position_ == entries_[next_].headerOffset) {
        phase_ = Phase::header;
        header_.clear();
    }
    return true;
}

bool EntryStream::readHeader(const char*& data, std::size_t& size) {
    // The 30 fixed bytes may arrive split over several chunks, so they collect in header_ until
    // the header is complete.
    const std::size_t take = std::min<std::size_t>(size, kLocalHeaderSize - header_.size());
    header_.append(data, take);
    data += take;
    size -= take;
    position_ += take;
    if (header_.size() < kLocalHeaderSize) {
        return true;
    }
    const ReleaseFile& entry = entries_[next_];
    // The zip local header layout: signature at 0, flags at 6, method at 8, and the name and extra
    // field lengths at 26 and 28.
    if (littleEndian(header_, 0, 4) != kLocalHeaderSignature) {
        return fail(EntryFault::foreignBytes, "no local header at the offset of " + entry.path);
    }
    const std::uint32_t flags = littleEndian(header_, 6, 2);
    // Bit 3 (sizes in a data descriptor) does not matter: the list gives the sizes.
    if ((flags & 1u) != 0 || littleEndian(header_, 8, 2) != entry.method) {
        return fail(EntryFault::foreignBytes,
                    "the local header of " + entry.path + " names another method or encryption");
    }
    const std::size_t nameLength = littleEndian(header_, 26, 2);
    const std::size_t extraLength = littleEndian(header_, 28, 2);
    if (nameLength != entry.path.size()) {
        return fail(EntryFault::foreignBytes,
                    "the local header names another file than " + entry.path);
    }
    nameAndExtraLength_ = nameLength + extraLength;
    // The data end uses the real extra field length, not the slack. Example: data after the header
    // starts at 1030; a 7-byte name, 20 extra bytes and 500 compressed bytes give a data end of
    // 1557.
    dataEnd_ = position_ + nameAndExtraLength_ + entry.compressedSize;
    headerKnown_ = true;
    if (next_ + 1 < entries_.size() && dataEnd_ > entries_[next_ + 1].headerOffset) {
        return fail(EntryFault::foreignBytes,
                    "the entry of " + entry.path + " runs into the next entry");
    }
    header_.clear();
    phase_ = Phase::nameAndExtra;
    return true;
}

bool EntryStream::readNameAndExtra(const char*& data, std::size_t& size) {
    const std::size_t take = std::min(size, nameAndExtraLength_ - header_.size());
    header_.append(data, take);
    data += take;
    size -= take;
    position_ += take;
    if (header_.size() < nameAndExtraLength_) {
        return true;
    }
    const ReleaseFile& entry = entries_[next_];
    // Only the name is compared; the extra field is read and dropped.
    if (header_.compare(0, entry.path.size(), entry.path) != 0) {
        return fail(EntryFault::foreignBytes,
                    "the local header names another file than " + entry.path);
    }
    header_.clear();
    if (!openTarget()) {
        return false;
    }
    phase_ = Phase::data;
    return true;
}

bool EntryStream::openTarget() {
    const ReleaseFile& entry = entries_[next_];
    target_ = folder_ / nativePath(Utf8ToWide(entry.path));
    // The check runs on the resolved path, so a link already in the folder cannot send the file
    // elsewhere. Another server would send the same name, so this counts as a local failure.
    if (!staysBelow(folder_, target_)) {
        return fail(EntryFault::localFailure, entry.path + " leads out of the folder");
    }
    std::error_code error;
    std::filesystem::create_directories(target_.parent_path(), error);
    if (error) {
        return fail(EntryFault::localFailure,
                    "cannot create the folder of " + entry.path + " : " + error.message());
    }
    temporary_ = target_;
    temporary_ += kReplaceTemporarySuffix;
    // A leftover of a killed run goes first; a name planted as a link is removed, not
    // followed.
    std::filesystem::remove(temporary_, error);
    output_ = _Util::FilePtr(widePath(temporary_), "wb");
    if (!output_) {
        // temporary_ is cleared first, so that fail does not try to remove a file that was never
        // created.
        temporary_.clear();
        return fail(EntryFault::localFailure, "cannot create the temporary file of " + entry.path);
    }
    decoder_ = std::make_unique<Decoder>(entry.method == 8);
    digest_.reset();
    return true;
}

bool EntryStream::writeOutput(const char* data, std::size_t size) {
    const ReleaseFile& entry = entries_[next_];
    // A stream that inflates beyond the listed size stops here, before it fills the disk.
    if (size > entry.size - digest_.size()) {
        return false;
    }
    digest_.update(data, size);
    if (std::fwrite(data, 1, size, output_.get()) != size) {
        // fault_ is set directly, not through fail, so that readData reports a local failure
        // rather than a content mismatch.
        fault_ = EntryFault::localFailure;
        return false;
    }
    return true;
}

bool EntryStream::readData(const char*& data, std::size_t& size) {
    // take stops at the entry's data end, which leaves the following bytes for the next phase.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, dataEnd_ - position_));
    const bool fed = decoder_->feed(data, take, [this](const char* bytes, std::size_t count) {
        return writeOutput(bytes, count);
    });
    data += take;
    size -= take;
    position_ += take;
    const std::string& path = entries_[next_].path;
    if (!fed) {
        if (fault_ == EntryFault::localFailure) {
            return fail(EntryFault::localFailure, "cannot write the temporary file of " + path);
        }
        return fail(EntryFault::contentMismatch, "the data of " + path + " is not the listed file");
    }
    // The entry finishes as soon as position_ reaches dataEnd_. For an entry without data bytes,
    // that happens with no byte fed.
    return position_ < dataEnd_ || finishEntry();
}

bool EntryStream::finishEntry() {
    const ReleaseFile& entry = entries_[next_];
    // The decoder must have seen the deflate stream's end, and the bytes written must equal the
    // listed size.
    if (!decoder_->complete() || digest_.size() != entry.size) {
        return fail(EntryFault::contentMismatch, "the data of " + entry.path + " ends early");
    }
    const std::string digest = digest_.finishHex();
    if (digest != entry.sha256) {
        Log("entry digest mismatch : %s (%s, listed %s)", entry.path.c_str(), digest.c_str(),
            entry.sha256.c_str());
        return fail(EntryFault::contentMismatch, "the sha256 of " + entry.path + " differs");
    }
    if (!output_.close()) {
        return fail(EntryFault::localFailure, "cannot write the temporary file of " + entry.path);
    }
    if (const std::error_code error = moveIntoPlaceDurably(temporary_, target_)) {
        temporary_.clear();
        return fail(EntryFault::localFailure,
                    "cannot put " + entry.path + " in place : " + error.message());
    }
    temporary_.clear();
    decoder_.reset();
    Log("mended %s (%llu bytes)", entry.path.c_str(), static_cast<unsigned long long>(entry.size));
    mended_.push_back(entry);
    // Moving next_ on and resetting headerKnown_ make remaining and unfinished describe only the
    // entries after this one.
    ++next_;
    headerKnown_ = false;
    phase_ = Phase::beforeHeader;
    return true;
}

}  // namespace Launcher
