// A server that answers the requests it gets with the bytes the test gives, in order, and records what
// arrived. It hands out a service connection by itself; it can misbehave on purpose.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/requester/ipx_address.h"
#include "platform/requester/transport.h"

namespace dstest {

class ScriptedEndpoint {
public:
    struct Request {
        uint8_t function;
        std::vector<uint8_t> data;  // after the function byte
        uint8_t sequence;
        uint16_t connection;
    };

    explicit ScriptedEndpoint(const platform::requester::IpxAddress& address, uint16_t connectionNumber = 7);

    // The next request is answered with this completion code and data.
    void reply(uint8_t completion, std::vector<uint8_t> data);
    // The next request is answered with these datagrams exactly (none: it is lost).
    void replyRaw(std::vector<platform::requester::Datagram> datagrams);

    const std::vector<Request>& requests() const { return requests_; }
    // Called with each request as it arrives, after it is recorded and before it is answered.
    std::function<void(const Request&)> onRequest;
    const platform::requester::IpxAddress& address() const { return address_; }

    // The address of a made-up server on the in-process network.
    static platform::requester::IpxAddress testAddress(uint8_t n);

private:
    std::vector<platform::requester::Datagram> answer(std::span<const uint8_t> request);

    struct Scripted {
        std::optional<std::pair<uint8_t, std::vector<uint8_t>>> reply;
        std::vector<platform::requester::Datagram> raw;
    };

    platform::requester::IpxAddress address_;
    uint16_t connectionNumber_;
    std::deque<Scripted> script_;
    std::vector<Request> requests_;
    platform::requester::EndpointRegistration registration_;
};

}  // namespace dstest
