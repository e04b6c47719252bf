// How NCP packets reach servers: one packet per datagram. In-process endpoints (tests, and servers run
// inside the process) are looked up first; any other address is a UDP endpoint on this host's network.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/requester/ipx_address.h"

namespace platform::requester {

using Datagram = std::vector<uint8_t>;
using Deadline = std::chrono::steady_clock::time_point;

class Transport {
public:
    virtual ~Transport() = default;
    // Sends one datagram; false when it could not be sent.
    virtual bool send(const IpxAddress& to, std::span<const uint8_t> datagram) = 0;
    // The next datagram from that address that arrives before the deadline, or nothing once the
    // deadline has passed. Datagrams from anyone else are dropped, and none of them moves the deadline:
    // the caller sets one per wait. Over UDP "from that address" is its IPv4 address and port exactly.
    virtual std::optional<Datagram> receive(const IpxAddress& from, Deadline deadline) = 0;
};

// An in-process server: takes one request datagram, answers with any number of datagrams (none: the
// request was lost).
using Endpoint = std::function<std::vector<Datagram>(std::span<const uint8_t> request)>;

// Keeps an in-process endpoint registered at an address until destroyed.
class EndpointRegistration {
public:
    EndpointRegistration() = default;
    EndpointRegistration(const IpxAddress& address, Endpoint endpoint);
    ~EndpointRegistration();
    EndpointRegistration(EndpointRegistration&& other) noexcept;
    EndpointRegistration& operator=(EndpointRegistration&& other) noexcept;
    EndpointRegistration(const EndpointRegistration&) = delete;
    EndpointRegistration& operator=(const EndpointRegistration&) = delete;

private:
    std::optional<IpxAddress> address_;
};

// The transport the requester uses: in-process endpoints first, UDP for the rest.
Transport& networkTransport();

// Every datagram that crossed the transport, in order, when capture is on (for wire checks).
struct CapturedDatagram {
    IpxAddress peer;
    bool toServer;
    Datagram bytes;
};
void setCapture(bool on);
std::vector<CapturedDatagram> takeCapture();

}  // namespace platform::requester
