/*
 * Reads move a cursor through a borrowed span, and one that does not fit returns false with the
 * cursor where it was. The compound reads, data and string, are built on u32 and bytes and put the
 * cursor back themselves. Spans handed out point into the reader's input, so that memory must
 * outlive them. The writer appends to its own buffer and returns itself, so calls chain.
 */
#include "server/wire/bytes.h"

namespace dsserver {

bool Reader::u8(std::uint8_t& v) {
    if (data_.size() - at_ < 1) return false;
    v = data_[at_++];
    return true;
}

bool Reader::u16(std::uint16_t& v) {
    if (data_.size() - at_ < 2) return false;
    v = get16(data_.data() + at_);
    at_ += 2;
    return true;
}

bool Reader::u32(std::uint32_t& v) {
    if (data_.size() - at_ < 4) return false;
    v = get32(data_.data() + at_);
    at_ += 4;
    return true;
}

bool Reader::bytes(std::size_t n, std::span<const std::uint8_t>& out) {
    // at_ never passes the size, so this subtraction cannot wrap, while at_ + n could for a huge
    // n.
    if (data_.size() - at_ < n) return false;
    out = data_.subspan(at_, n);
    at_ += n;
    return true;
}

bool Reader::data(std::span<const std::uint8_t>& out, std::size_t limit) {
    std::size_t start = at_;
    std::uint32_t n = 0;
    if (!u32(n) || n > limit || !bytes(n, out)) {
        at_ = start;
        return false;
    }
    return true;
}

bool Reader::align4() {
    // Rounds up: offset 5 becomes 8, and 8 stays 8. The skipped padding is not looked at.
    std::size_t next = (at_ + 3) / 4 * 4;
    if (next > data_.size()) return false;
    at_ = next;
    return true;
}

bool Reader::string(std::u16string& out, std::size_t limit) {
    std::size_t start = at_;
    std::span<const std::uint8_t> raw;
    if (!data(raw, limit) || raw.size() < 2 || raw.size() % 2 != 0 || raw[raw.size() - 1] != 0 ||
        raw[raw.size() - 2] != 0) {
        at_ = start;
        return false;
    }
    out.clear();
    // Stops before the terminator: 6 bytes give two characters, 2 bytes an empty string.
    for (std::size_t i = 0; i + 2 < raw.size(); i += 2) {
        char16_t c = static_cast<char16_t>(raw[i] | raw[i + 1] << 8);
        if (c == 0) {  // a terminator inside the length: the name would not be what the length says
            at_ = start;
            return false;
        }
        out.push_back(c);
    }
    return true;
}

Writer& Writer::u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}

Writer& Writer::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}

Writer& Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::bytes(std::span<const std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

Writer& Writer::data(std::span<const std::uint8_t> b) { return u32(static_cast<std::uint32_t>(b.size())).bytes(b); }

Writer& Writer::align4() {
    while (out_.size() % 4 != 0) out_.push_back(0);
    return *this;
}

Writer& Writer::string(std::u16string_view s) {
    // "ab" announces 6 bytes: two characters and the terminator, two bytes each.
    u32(static_cast<std::uint32_t>((s.size() + 1) * 2));
    for (char16_t c : s) u16(c);
    return u16(0);
}

}  // namespace dsserver
