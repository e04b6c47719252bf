// IPX addresses: network (4 bytes), node (6), socket (2), all big-endian on the wire. On our network the
// node's first four bytes are the IPv4 address of the host and the next two its UDP port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::requester {

inline constexpr std::size_t kIpxAddressSize = 12;

struct IpxAddress {
    std::array<uint8_t, kIpxAddressSize> bytes{};

    bool operator==(const IpxAddress&) const = default;
    auto operator<=>(const IpxAddress&) const = default;

    uint32_t ipv4() const { return uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7]; }
    uint16_t udpPort() const { return static_cast<uint16_t>(bytes[8] << 8 | bytes[9]); }
};

// "NNNNNNNN:NNNNNNNNNNNN:SSSS" in hexadecimal, as network, node and socket.
std::optional<IpxAddress> parseIpxAddress(std::string_view text);
std::string formatIpxAddress(const IpxAddress& address);

// The address of a server listening on a UDP endpoint of this host's network.
IpxAddress ipxForUdp(uint32_t network, uint32_t ipv4, uint16_t port, uint16_t socket = 0x0451);

}  // namespace platform::requester
