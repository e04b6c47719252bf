/*
 * Converts test endpoints between host byte order, the network byte order of sockaddr_in, and
 * dotted text.
 */
#include "support/udp_endpoint.h"

#include <arpa/inet.h>

namespace dstest {

bool isLoopback(uint32_t ipv4) { return ipv4 >> 24 == 127; }

std::string formatEndpoint(const UdpEndpoint& e) {
    return std::to_string(e.ipv4 >> 24) + "." + std::to_string(e.ipv4 >> 16 & 0xFF) + "." +
           std::to_string(e.ipv4 >> 8 & 0xFF) + "." + std::to_string(e.ipv4 & 0xFF) + ":" + std::to_string(e.port);
}

sockaddr_in socketAddress(const UdpEndpoint& e) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(e.ipv4);
    s.sin_port = htons(e.port);
    return s;
}

UdpEndpoint endpointOf(const sockaddr_in& a) { return UdpEndpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

}  // namespace dstest
