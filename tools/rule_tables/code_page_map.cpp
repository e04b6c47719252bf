/*
 * Probes iconv with one character at a time to learn what a code page holds. readCodePage gets a
 * charset name from charsetOf, opens a converter for each direction, tries single bytes, then byte
 * pairs for double-byte pages, and last every BMP character the other way. The two maps are filled
 * independently, so they need not be inverses of each other. priorityOf stands apart and ranks a
 * mapping for callers that have to drop some.
 */
#include "code_page_map.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace rule_tables {
namespace {

struct Charset {
    int codePage;
    const char* name;
    bool doubleByte;
};

// Names as glibc's iconv accepts them (iconv -l).
constexpr Charset kCharsets[] = {
    {437, "CP437", false}, {737, "CP737", false}, {775, "CP775", false}, {850, "CP850", false},
    {852, "CP852", false}, {855, "CP855", false}, {857, "CP857", false}, {860, "CP860", false},
    {861, "CP861", false}, {862, "CP862", false}, {863, "CP863", false}, {864, "CP864", false},
    {865, "CP865", false}, {866, "CP866", false}, {869, "CP869", false}, {874, "CP874", false},
    {1250, "CP1250", false}, {1251, "CP1251", false}, {1252, "CP1252", false},
    {932, "CP932", true}, {936, "CP936", true}, {949, "CP949", true}, {950, "CP950", true},
};

// Owns one iconv descriptor for its lifetime. Check ok() before the first run().
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    // iconv_open reports failure as (iconv_t)-1, not as a null pointer.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of in; the output, or nothing when iconv refuses or leaves input over.
    std::optional<std::string> run(const char* in, std::size_t n) {
        // Resets the conversion state, so a character that failed earlier cannot affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* src = const_cast<char*>(in);
        char* dst = out;
        std::size_t left = n, room = sizeof out;
        if (iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left != 0) return std::nullopt;
        // iconv may hold output back until the end of the text; this call without input brings it
        // out behind what is already in the buffer.
        char* flushDst = dst;
        if (iconv(cd_, nullptr, nullptr, &flushDst, &room) == static_cast<std::size_t>(-1)) return std::nullopt;
        return std::string(out, flushDst);
    }

private:
    iconv_t cd_;
};

bool isSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// One UTF-16 unit of a BMP character, else nothing.
std::optional<uint16_t> singleUnit(const std::optional<std::string>& utf16) {
    // A character beyond the BMP, or two characters, would take 4 bytes and is refused here.
    if (!utf16 || utf16->size() != 2) return std::nullopt;
    auto u = static_cast<uint16_t>(static_cast<uint8_t>((*utf16)[0]) | static_cast<uint8_t>((*utf16)[1]) << 8);
    if (u == 0 || isSurrogate(u)) return std::nullopt;
    return u;
}

}  // namespace

std::optional<std::string> charsetOf(int codePage) {
    for (const auto& c : kCharsets)
        if (c.codePage == codePage) return std::string(c.name);
    // An unlisted code page still gets a name to try; readCodePage finds out whether iconv knows
    // it, and treats it as single-byte.
    return "CP" + std::to_string(codePage);
}

std::optional<CodePageMap> readCodePage(int codePage) {
    std::optional<std::string> charset = charsetOf(codePage);
    if (!charset) return std::nullopt;
    CodePageMap map;
    map.charset = *charset;
    for (const auto& c : kCharsets)
        if (c.codePage == codePage) map.doubleByte = c.doubleByte;
    Converter decode("UTF-16LE", charset->c_str());
    Converter encode(charset->c_str(), "UTF-16LE");
    if (!decode.ok() || !encode.ok()) return std::nullopt;

    // A lone lead byte is an incomplete character, so it gets no entry. The pair loop below relies
    // on that to find the lead bytes.
    for (int b = 1; b < 256; ++b) {
        char in = static_cast<char>(b);
        if (auto u = singleUnit(decode.run(&in, 1))) map.toUnicode[static_cast<uint16_t>(b)] = *u;
    }
    if (map.doubleByte) {
        for (int lead = 0x80; lead < 256; ++lead) {
            if (map.toUnicode.count(static_cast<uint16_t>(lead))) continue;  // a character of its own
            for (int trail = 1; trail < 256; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                if (auto u = singleUnit(decode.run(in, 2))) map.toUnicode[static_cast<uint16_t>(lead << 8 | trail)] = *u;
            }
        }
    }
    // The counter is wider than 16 bits so that it can reach 0x10000 and end the loop.
    for (uint32_t u = 1; u < 0x10000; ++u) {
        if (isSurrogate(static_cast<uint16_t>(u))) continue;
        char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        std::optional<std::string> bytes = encode.run(in, 2);
        if (!bytes || bytes->empty() || bytes->size() > 2) continue;
        auto b0 = static_cast<uint8_t>((*bytes)[0]);
        // The first byte written becomes the high one, so 0x88 0x9F is stored as 0x889F, the same
        // form as the keys of toUnicode.
        uint16_t code = bytes->size() == 1 ? b0 : static_cast<uint16_t>(b0 << 8 | static_cast<uint8_t>((*bytes)[1]));
        if (code == 0) continue;
        map.fromUnicode[static_cast<uint16_t>(u)] = code;
    }
    return map;
}

int priorityOf(int codePage, uint16_t localCode, uint16_t unicodeValue) {
    if (localCode < 0x100) return 0;
    // Private use is tested before the lead byte, so such a character ranks 3 even when its code
    // lies in the base range.
    if (unicodeValue >= 0xE000 && unicodeValue <= 0xF8FF) return 3;
    unsigned lead = localCode >> 8, trail = localCode & 0xFF;
    // Stays true for code pages without a case below, whose two-byte codes all rank 1. For 932,
    // 0x889F has lead 0x88 and ranks 1, while 0xFA40 has lead 0xFA and ranks 2.
    bool base = true;
    switch (codePage) {
    case 932: base = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA); break;  // JIS X 0208
    case 936: base = lead >= 0xA1 && lead <= 0xF7 && trail >= 0xA1; break;                     // GB 2312
    case 949: base = lead >= 0xA1 && trail >= 0xA1; break;                                     // KS X 1001
    case 950: base = lead >= 0xA1 && lead <= 0xC6; break;  // Big5 symbols and the frequent characters
    default: break;
    }
    return base ? 1 : 2;
}

}  // namespace rule_tables
