// IPv4 endpoints of the test kit's UDP tools, in host byte order, and their socket form.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace dstest {

struct UdpEndpoint {
    uint32_t ipv4 = 0x7F000001;
    uint16_t port = 0;
};

bool isLoopback(uint32_t ipv4);
std::string formatEndpoint(const UdpEndpoint& endpoint);  // "127.0.0.1:524"
sockaddr_in socketAddress(const UdpEndpoint& endpoint);
UdpEndpoint endpointOf(const sockaddr_in& address);

}  // namespace dstest
