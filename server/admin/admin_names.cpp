/*
 * Checks names against two rules and makes any name printable. Server names are held to a small
 * ASCII set, while entry names are decoded as UTF-8 one character at a time. shown() uses the same
 * decoder, but escapes the bytes that validEntryName() would refuse.
 */
#include "server/admin/admin_names.h"

#include <cstdint>
#include <string_view>

namespace dsserver::admin {
namespace {

constexpr std::string_view kServerNameSigns = "-_@#$%&!~^(){}'";

bool isControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The next character of valid UTF-8 at `at`, which it advances; false on any ill-formed sequence.
bool nextCharacter(std::string_view s, std::size_t& at, std::uint32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > s.size()) return false;
    // Keeps the lead byte's payload bits: for length 3 the mask is 0xFF >> 4, or 0x0F.
    c = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    // Smallest value each length may encode, indexed by length. The bytes C0 AF decode to 0x2F,
    // below 0x80, and are refused as an overlong form.
    constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    at += length;
    return true;
}

}  // namespace

bool validServerName(std::string_view name) {
    if (name.empty() || name.size() > kMaxServerName) return false;
    for (char ch : name) {
        bool letterOrDigit = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!letterOrDigit && kServerNameSigns.find(ch) == std::string_view::npos) return false;
    }
    return true;
}

std::string shown(std::string_view name) {
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        std::size_t from = at;
        std::uint32_t c = 0;
        if (nextCharacter(name, at, c) && !isControl(c)) {
            out.append(name.substr(from, at - from));
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<std::uint8_t>(name[from]);
        out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        // Restarts one byte on, even when a whole control character was decoded: C2 85 becomes
        // \xC2, then the stray 85 becomes \x85.
        at = from + 1;
    }
    return out;
}

bool validEntryName(std::string_view name) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size(); ++characters) {
        std::uint32_t c = 0;
        // The limit counts characters, not bytes, and is tested before decoding a 257th.
        if (characters == kMaxEntryName || !nextCharacter(name, at, c) || isControl(c)) return false;
    }
    return characters != 0;
}

}  // namespace dsserver::admin
