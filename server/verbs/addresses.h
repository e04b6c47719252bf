// A server's network address as the directory hands it out: an IPX address (type 0) of 12 bytes,
// network, node and socket, whose node carries the IPv4 address and the UDP port, big-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "server/store/records.h"
#include "server/wire/bytes.h"

namespace dsserver::verbs {

inline constexpr std::uint32_t kAddressTypeIpx = 0;
inline constexpr std::size_t kIpxAddressSize = 12;
inline constexpr std::uint16_t kNcpSocket = 0x0451;

using IpxAddress = std::array<std::uint8_t, kIpxAddressSize>;

// Nothing when the host is not an IPv4 address.
std::optional<IpxAddress> ipxAddress(const store::ServerRecord& server);

// Address type, length and address, aligned to 4 first (relative to the start of the reply data).
void writeAddress(Writer& w, const IpxAddress& address);

}  // namespace dsserver::verbs
