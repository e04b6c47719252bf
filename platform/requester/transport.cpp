/*
 * Routes each datagram to an in-process endpoint or to the host's UDP socket, and records both
 * directions while capture is on. An endpoint runs inside send and its replies are queued under
 * its address, so receive takes them from there without waiting. EndpointRegistration adds and
 * removes an endpoint together with its queue.
 */
#include "platform/requester/transport.h"

#include <utility>

#include "platform/requester/udp_transport.h"

namespace platform::requester {
namespace {

struct InProcess {
    std::map<IpxAddress, Endpoint> endpoints;
    std::map<IpxAddress, std::deque<Datagram>> pending;
};

// Never destroyed: resident programs unhook themselves during static destruction, in any order.
InProcess& inProcess() {
    static InProcess* registry = new InProcess();
    return *registry;
}

struct Capture {
    bool on = false;
    std::vector<CapturedDatagram> datagrams;
};

// Never destroyed: resident programs unhook themselves during static destruction, in any order.
Capture& capture() {
    static Capture* registry = new Capture();
    return *registry;
}

void record(const IpxAddress& peer, bool toServer, std::span<const uint8_t> bytes) {
    if (capture().on) capture().datagrams.push_back(CapturedDatagram{peer, toServer, Datagram(bytes.begin(), bytes.end())});
}

class NetworkTransport final : public Transport {
public:
    bool send(const IpxAddress& to, std::span<const uint8_t> datagram) override {
        // Recorded before delivery, so a request comes ahead of its replies and is captured even
        // when the send fails.
        record(to, true, datagram);
        InProcess& n = inProcess();
        if (auto it = n.endpoints.find(to); it != n.endpoints.end()) {
            Endpoint endpoint = it->second;  // it may unregister itself while it runs
            // The queue is looked up after the endpoint has returned. If the endpoint unregistered
            // itself, this makes a new queue, which receive still finds through its test of
            // pending.
            for (auto& reply : endpoint(datagram)) n.pending[to].push_back(std::move(reply));
            return true;
        }
        return udp_.send(to, datagram);
    }

    std::optional<Datagram> receive(const IpxAddress& from, Deadline deadline) override {
        InProcess& n = inProcess();
        if (n.endpoints.count(from) != 0 || n.pending.count(from) != 0) {
            auto& queue = n.pending[from];
            // Replies were queued during send, so an empty queue means none will come by waiting;
            // the deadline is not used.
            if (queue.empty()) return std::nullopt;
            Datagram d = std::move(queue.front());
            queue.pop_front();
            record(from, false, d);
            return d;
        }
        std::optional<Datagram> d = udp_.receive(from, deadline);
        if (d) record(from, false, *d);
        return d;
    }

private:
    // The call creates the host socket before this transport is complete, so at exit the socket is
    // destroyed after it.
    UdpTransport udp_{hostSocket()};
};

}  // namespace

EndpointRegistration::EndpointRegistration(const IpxAddress& address, Endpoint endpoint) : address_(address) {
    inProcess().endpoints[address] = std::move(endpoint);
    // Replies left from an earlier endpoint at this address must not answer requests to the new
    // one.
    inProcess().pending[address].clear();
}

EndpointRegistration::~EndpointRegistration() {
    // An empty address marks a default-made or moved-from registration, which owns nothing to
    // remove.
    if (address_) {
        inProcess().endpoints.erase(*address_);
        inProcess().pending.erase(*address_);
    }
}

EndpointRegistration::EndpointRegistration(EndpointRegistration&& other) noexcept : address_(other.address_) {
    // Copying an optional does not empty it; without the reset the source's destructor would
    // unregister the endpoint.
    other.address_.reset();
}

EndpointRegistration& EndpointRegistration::operator=(EndpointRegistration&& other) noexcept {
    if (this != &other) {
        if (address_) {
            inProcess().endpoints.erase(*address_);
            inProcess().pending.erase(*address_);
        }
        address_ = other.address_;
        other.address_.reset();
    }
    return *this;
}

Transport& networkTransport() {
    static NetworkTransport t;
    return t;
}

void setCapture(bool on) {
    capture().on = on;
    // Datagrams not yet taken are lost here, so takeCapture has to come before switching off.
    if (!on) capture().datagrams.clear();
}

std::vector<CapturedDatagram> takeCapture() { return std::exchange(capture().datagrams, {}); }

}  // namespace platform::requester
