/*
 * Encodes an LDAP simple bind request in BER and decodes the bind response. Encoding works from
 * the inside out, since an element's length precedes its content: the put functions fill a buffer,
 * which then becomes the content of the next element. Decoding goes the other way, with a Reader
 * for each nesting level that consumes its span from the front. messageLength lets a stream reader
 * find where a message ends before parseBindResponse is given exactly those bytes.
 */
#include "bench/compare/ldap_message.h"

namespace compare::ldap {
namespace {

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kEnumerated = 0x0A;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kBindRequest = 0x60;   // [APPLICATION 0], constructed
constexpr uint8_t kBindResponse = 0x61;  // [APPLICATION 1], constructed
constexpr uint8_t kSimple = 0x80;        // [0], primitive: the simple password
constexpr uint8_t kLdapVersion = 3;
constexpr uint8_t kLongForm = 0x80;
constexpr std::size_t kLongestLengthBytes = 4;

// Lengths below 128 take one byte, so 100 is 64 in hex. Longer ones start with 0x80 plus the
// number of length bytes, then the length with its high byte first: 300 is 82 01 2C.
void putLength(std::vector<uint8_t>& out, std::size_t length) {
    if (length < kLongForm) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t bytes[sizeof(std::size_t)];
    int count = 0;
    // Collects the bytes lowest first; they are written out in reverse below.
    for (std::size_t l = length; l != 0; l >>= 8) bytes[count++] = static_cast<uint8_t>(l);
    out.push_back(static_cast<uint8_t>(kLongForm | count));
    while (count > 0) out.push_back(bytes[--count]);
}

void putElement(std::vector<uint8_t>& out, uint8_t tag, std::span<const uint8_t> content) {
    out.push_back(tag);
    putLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

void putText(std::vector<uint8_t>& out, uint8_t tag, std::string_view text) {
    putElement(out, tag, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The shortest two's-complement form, as BER wants it.
void putInteger(std::vector<uint8_t>& out, int32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (24 - 8 * i));
    int first = 0;
    // A leading byte is dropped only if the next byte's top bit still gives the same sign. 1
    // shrinks to 01, but 128 stays 00 80, since 80 alone would read as -128. The last byte is
    // always kept, so 0 is encoded as 00.
    while (first < 3 && ((bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) ||
                         (bytes[first] == 0xFF && (bytes[first + 1] & 0x80))))
        ++first;
    putElement(out, kInteger, std::span(bytes + first, bytes + 4));
}

// Reads elements one after the other; every read is checked against what is left.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return bytes_.empty(); }

    // The content of the next element if it has this tag.
    std::optional<std::span<const uint8_t>> element(uint8_t tag) {
        // A different tag consumes nothing, so the reader stays at the same element.
        if (bytes_.empty() || bytes_[0] != tag) return std::nullopt;
        auto header = headerLength(bytes_);
        // headerLength has made sure the header fits, so the subtraction cannot wrap. Comparing
        // this way also avoids adding a length taken from the input.
        if (!header || header->second > bytes_.size() - header->first) return std::nullopt;
        auto content = bytes_.subspan(header->first, header->second);
        bytes_ = bytes_.subspan(header->first + header->second);
        return content;
    }

    std::optional<int32_t> integer(uint8_t tag) {
        auto content = element(tag);
        if (!content || content->empty() || content->size() > 4) return std::nullopt;
        // The first byte is sign-extended and the rest are shifted in: FF gives -1, and 00 80
        // gives 128.
        int32_t value = static_cast<int8_t>((*content)[0]);
        for (std::size_t i = 1; i < content->size(); ++i)
            value = static_cast<int32_t>(static_cast<uint32_t>(value) << 8 | (*content)[i]);
        return value;
    }

    // The header's own size and the content's length; nothing when it is cut short or not definite.
    static std::optional<std::pair<std::size_t, std::size_t>> headerLength(std::span<const uint8_t> b) {
        if (b.size() < 2) return std::nullopt;
        if (!(b[1] & kLongForm)) return std::pair<std::size_t, std::size_t>{2, b[1]};
        std::size_t count = b[1] & ~kLongForm;
        // A count of 0 is the indefinite form. The upper limit keeps the length within 32 bits,
        // and the size check covers the length bytes read next.
        if (count == 0 || count > kLongestLengthBytes || b.size() < 2 + count) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | b[2 + i];
        return std::pair<std::size_t, std::size_t>{2 + count, length};
    }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace

// With id 1, dn "cn=a" and password "pw", the bind's fields take 3 + 6 + 4 = 13 bytes, the message
// 3 + 2 + 13 = 18, and the whole 20, beginning 30 12.
std::vector<uint8_t> bindRequest(int32_t messageId, std::string_view dn, std::string_view password) {
    std::vector<uint8_t> bind;
    const uint8_t version[] = {kLdapVersion};
    putElement(bind, kInteger, version);
    putText(bind, kOctetString, dn);
    putText(bind, kSimple, password);
    std::vector<uint8_t> message;
    putInteger(message, messageId);
    putElement(message, kBindRequest, bind);
    std::vector<uint8_t> whole;
    putElement(whole, kSequence, message);
    return whole;
}

std::optional<std::size_t> messageLength(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    if (bytes[0] != kSequence) return 0;
    // headerLength returns nothing both for a header cut short and for an unusable length form.
    // The unusable form is singled out here, or a caller would wait for bytes that cannot help.
    if (bytes.size() >= 2 && (bytes[1] & kLongForm) &&
        ((bytes[1] & ~kLongForm) == 0 || (bytes[1] & ~kLongForm) > kLongestLengthBytes))
        return 0;
    auto header = Reader::headerLength(bytes);
    if (!header) return std::nullopt;
    // Limits how much a caller has to buffer on the word of a header; a content of exactly 65536
    // bytes is still accepted.
    if (header->second > kLongestMessage) return 0;
    return header->first + header->second;
}

std::optional<BindResponse> parseBindResponse(std::span<const uint8_t> bytes) {
    Reader outer(bytes);
    auto message = outer.element(kSequence);
    if (!message || !outer.empty()) return std::nullopt;
    Reader fields(*message);
    auto id = fields.integer(kInteger);
    auto op = fields.element(kBindResponse);
    if (!id || !op) return std::nullopt;  // controls may follow the operation; they are not read
    Reader result(*op);
    auto code = result.integer(kEnumerated);
    // The matched DN and the diagnostic text must be present for the response to count as well
    // formed, though neither is kept. What follows them is not looked at.
    if (!code || !result.element(kOctetString) || !result.element(kOctetString)) return std::nullopt;
    return BindResponse{*id, *code};
}

}  // namespace compare::ldap
