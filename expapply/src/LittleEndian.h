#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace expapply {

// Appends fixed-width little-endian fields to a byte buffer (the patch header and table).
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

    void u8(uint8_t value) { out_.push_back(value); }
    void u16(uint16_t value) { unsigned_(value, 2); }
    void u32(uint32_t value) { unsigned_(value, 4); }
    void u64(uint64_t value) { unsigned_(value, 8); }
    void bytes(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
    void text(std::string_view data) { out_.insert(out_.end(), data.begin(), data.end()); }

private:
    void unsigned_(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    std::vector<uint8_t>& out_;
};

// Reads fixed-width little-endian fields from a byte buffer. Reading past the end does not
// fail on the spot: it yields zeros and marks the reader, so a parser checks `overran()` once.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    uint8_t u8() { return static_cast<uint8_t>(unsigned_(1)); }
    uint16_t u16() { return static_cast<uint16_t>(unsigned_(2)); }
    uint32_t u32() { return static_cast<uint32_t>(unsigned_(4)); }
    uint64_t u64() { return unsigned_(8); }

    std::span<const uint8_t> bytes(size_t count) {
        if (!take(count)) {
            return {};
        }
        return data_.subspan(pos_ - count, count);
    }

    std::string text(size_t count) {
        auto raw = bytes(count);
        return std::string(raw.begin(), raw.end());
    }

    bool overran() const { return overran_; }
    bool atEnd() const { return pos_ == data_.size(); }

private:
    bool take(size_t count) {
        if (overran_ || data_.size() - pos_ < count) {
            overran_ = true;
            return false;
        }
        pos_ += count;
        return true;
    }

    uint64_t unsigned_(size_t width) {
        if (!take(width)) {
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            value |= uint64_t{data_[pos_ - width + i]} << (8 * i);
        }
        return value;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool overran_ = false;
};

}  // namespace expapply
