// The one way into and out of a directory message: a bounds-checked reading cursor whose every read
// says whether the bytes were there, and a writer. Integers are little-endian; alignment is relative to
// the start of the span, which is the start of the verb data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dsserver {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool u8(std::uint8_t& v);
    bool u16(std::uint16_t& v);
    bool u32(std::uint32_t& v);
    bool bytes(std::size_t n, std::span<const std::uint8_t>& out);
    // A uint32 length, then that many bytes, refused above limit.
    bool data(std::span<const std::uint8_t>& out, std::size_t limit);
    bool align4();
    // A uint32 byte length counting the zero terminator, then UTF-16LE; even, terminated, at most limit.
    bool string(std::u16string& out, std::size_t limit);

    std::size_t offset() const { return at_; }
    bool atEnd() const { return at_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

class Writer {
public:
    Writer& u8(std::uint8_t v);
    Writer& u16(std::uint16_t v);
    Writer& u32(std::uint32_t v);
    Writer& bytes(std::span<const std::uint8_t> b);
    Writer& data(std::span<const std::uint8_t> b);  // length, then the bytes
    Writer& align4();
    Writer& string(std::u16string_view s);  // byte length with terminator, UTF-16LE, terminator
    std::size_t size() const { return out_.size(); }
    Bytes& bytes() { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

}  // namespace dsserver
