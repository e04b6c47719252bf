/*
 * Turns the twelve address bytes into hexadecimal text and back, and builds an address from a UDP
 * endpoint. Parsing accepts either letter case while formatting writes capitals, so text may come
 * back in another case but with the same bytes.
 */
#include "platform/requester/ipx_address.h"

#include <cstdio>

namespace platform::requester {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Each part needs its exact digit count, so leading zeros cannot be dropped, and a space or
// trailing character makes the result empty.
std::optional<IpxAddress> parseIpxAddress(std::string_view text) {
    constexpr std::size_t kDigits[] = {8, 12, 4};
    IpxAddress a;
    std::size_t out = 0;
    for (std::size_t part = 0; part < 3; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != ':') return std::nullopt;
            text.remove_prefix(1);
        }
        // The loop below reads digits in pairs without checking the length itself.
        if (text.size() < kDigits[part]) return std::nullopt;
        for (std::size_t i = 0; i < kDigits[part]; i += 2) {
            int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            a.bytes[out++] = static_cast<uint8_t>(hi << 4 | lo);
        }
        text.remove_prefix(kDigits[part]);
    }
    if (!text.empty()) return std::nullopt;
    return a;
}

std::string formatIpxAddress(const IpxAddress& a) {
    // The text takes 8 + 1 + 12 + 1 + 4 = 26 characters and a terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X:%02X%02X", a.bytes[0], a.bytes[1],
                  a.bytes[2], a.bytes[3], a.bytes[4], a.bytes[5], a.bytes[6], a.bytes[7], a.bytes[8], a.bytes[9],
                  a.bytes[10], a.bytes[11]);
    return text;
}

IpxAddress ipxForUdp(uint32_t network, uint32_t ipv4, uint16_t port, uint16_t socket) {
    IpxAddress a;
    // Shifts of 24, 16, 8 and 0 store 0x01020304 as 01 02 03 04.
    for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<uint8_t>(network >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) a.bytes[4 + i] = static_cast<uint8_t>(ipv4 >> (24 - 8 * i));
    a.bytes[8] = static_cast<uint8_t>(port >> 8);
    a.bytes[9] = static_cast<uint8_t>(port);
    a.bytes[10] = static_cast<uint8_t>(socket >> 8);
    a.bytes[11] = static_cast<uint8_t>(socket);
    return a;
}

}  // namespace platform::requester
