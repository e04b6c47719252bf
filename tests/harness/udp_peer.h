// Plain loopback UDP sockets for the proxy's tests: a peer that sends and waits, and a server that
// echoes or swallows what it gets and remembers it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "support/lossy_proxy.h"

namespace dstest {

class UdpPeer {
public:
    UdpPeer();  // bound to 127.0.0.1, the kernel's choice of port
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    struct Received {
        std::vector<uint8_t> bytes;
        UdpEndpoint from;
    };

    UdpEndpoint endpoint() const { return endpoint_; }
    bool sendTo(const UdpEndpoint& to, std::span<const uint8_t> bytes);
    std::optional<Received> receive(std::chrono::milliseconds timeout);
    // Everything that arrives until nothing has for the quiet time.
    std::vector<Received> drain(std::chrono::milliseconds quiet);

private:
    int fd_ = -1;
    UdpEndpoint endpoint_;
};

// Answers every datagram with the same bytes, or keeps quiet, and records what came from where.
class UdpServer {
public:
    explicit UdpServer(bool echo);
    ~UdpServer();

    UdpEndpoint endpoint() const { return peer_.endpoint(); }
    std::vector<UdpPeer::Received> received() const;
    std::size_t count() const;

private:
    void serve();

    bool echo_;
    UdpPeer peer_;
    mutable std::mutex mutex_;
    std::vector<UdpPeer::Received> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A datagram that carries its number, and the number read back.
std::vector<uint8_t> numbered(uint32_t n);
uint32_t numberOf(std::span<const uint8_t> bytes);

}  // namespace dstest
