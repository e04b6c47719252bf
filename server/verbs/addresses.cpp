/*
 * Packs a server record into the fixed address array and writes that array to a reply behind its
 * type and length; a host that does not parse yields no address.
 */
#include "server/verbs/addresses.h"

#include <arpa/inet.h>

namespace dsserver::verbs {

std::optional<IpxAddress> ipxAddress(const store::ServerRecord& server) {
    in_addr ip{};
    if (inet_pton(AF_INET, server.host.c_str(), &ip) != 1) return std::nullopt;
    IpxAddress a{};
    for (int i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(server.network >> (24 - 8 * i));
    std::uint32_t host = ntohl(ip.s_addr);
    for (int i = 0; i < 4; ++i) a[4 + i] = static_cast<std::uint8_t>(host >> (24 - 8 * i));
    a[8] = static_cast<std::uint8_t>(server.port >> 8);
    a[9] = static_cast<std::uint8_t>(server.port);
    a[10] = static_cast<std::uint8_t>(kNcpSocket >> 8);
    a[11] = static_cast<std::uint8_t>(kNcpSocket);
    return a;
}

void writeAddress(Writer& w, const IpxAddress& address) {
    w.align4().u32(kAddressTypeIpx).u32(kIpxAddressSize).bytes(address);
}

}  // namespace dsserver::verbs
