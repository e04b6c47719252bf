// NCP over UDP: an IPX address stands for the IPv4 address and port in its node bytes. The transport
// works on a socket it is given, so that tests and fuzz targets can put a socket of their own under it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/requester/ipx_address.h"
#include "platform/requester/transport.h"

namespace platform::requester {

struct UdpPeer {
    uint32_t ipv4 = 0;  // host byte order
    uint16_t port = 0;
    bool operator==(const UdpPeer&) const = default;
};

inline UdpPeer udpPeerOf(const IpxAddress& a) { return UdpPeer{a.ipv4(), a.udpPort()}; }

// What the UDP transport needs of a socket.
class DatagramSocket {
public:
    struct Received {
        UdpPeer from;
        Datagram bytes;
    };
    virtual ~DatagramSocket() = default;
    virtual bool sendTo(const UdpPeer& to, std::span<const uint8_t> datagram) = 0;
    // The next datagram that arrives before the deadline, and who sent it; nothing once it has passed.
    virtual std::optional<Received> receive(Deadline deadline) = 0;
};

// The host's datagram socket, one for the life of the process like the requester's one IPX socket.
DatagramSocket& hostSocket();
// Opens the host socket, unless it is open already, on the given port when that is free, else (0, or
// taken by another process) on any port the system gives; never shared with another socket. Its port,
// 0 when it has none.
uint16_t openHostSocket(uint16_t preferredPort);

// A Transport over a socket: what it receives is only ever from the peer asked, and never later
// than the deadline, however many other datagrams arrive.
class UdpTransport final : public Transport {
public:
    explicit UdpTransport(DatagramSocket& socket) : socket_(socket) {}
    bool send(const IpxAddress& to, std::span<const uint8_t> datagram) override;
    std::optional<Datagram> receive(const IpxAddress& from, Deadline deadline) override;

private:
    DatagramSocket& socket_;
};

}  // namespace platform::requester
