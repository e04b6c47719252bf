// The server's sockets and loop: one UDP socket per worker thread, all bound to one port with
// SO_REUSEPORT so that the kernel keeps each peer on one socket, and so each connection's state on
// one thread. Each round takes a batch of datagrams, hands each to the worker's packet handler and
// sends the replies as one batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/wire/packet_handler.h"

namespace dsserver::wire {

class UdpServer {
public:
    // Binds `workers` sockets to host:port; port 0 lets the system choose one for all of them.
    static std::unique_ptr<UdpServer> bind(const std::string& host, std::uint16_t port, unsigned workers,
                                           std::string& error);
    ~UdpServer();

    std::uint16_t port() const { return port_; }
    unsigned workers() const { return static_cast<unsigned>(sockets_.size()); }

    // Runs every worker until `stop` is set; worker i serves through the service made for it.
    // Returns the workers' counters added up.
    WireCounters run(const std::function<MessageService&(unsigned worker)>& serviceFor, const std::atomic<bool>& stop);
    // From another thread, once `stop` is set: every worker's wait for a datagram ends now, and what it
    // has taken in is still answered.
    void wake();

private:
    UdpServer() = default;
    void serve(unsigned worker, MessageService& service, const std::atomic<bool>& stop, WireCounters& counters);

    std::vector<int> sockets_;
    std::uint16_t port_ = 0;
};

}  // namespace dsserver::wire
