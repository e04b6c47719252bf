/*
 * Wraps a loopback UDP socket for sending, timed receives and draining, and builds on it a server
 * that runs its own receive loop on a thread. The server's loop appends each datagram to a list
 * under a mutex and, if asked, sends it back. Callers read copies of that list from other threads.
 * Two helpers turn a number into a four-byte payload and back.
 */
#include "harness/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dstest {
namespace {

constexpr std::size_t kMaxDatagram = 65536;
constexpr auto kServerPoll = std::chrono::milliseconds(10);

}  // namespace

UdpPeer::UdpPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in a = socketAddress(UdpEndpoint{});
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Port 0 lets the kernel choose, so the real port is known only after the bind.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    endpoint_ = endpointOf(a);
}

UdpPeer::~UdpPeer() { ::close(fd_); }

// True means the kernel took the whole datagram, not that it arrived.
bool UdpPeer::sendTo(const UdpEndpoint& to, std::span<const uint8_t> bytes) {
    sockaddr_in s = socketAddress(to);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&s), sizeof s) ==
           static_cast<ssize_t>(bytes.size());
}

std::optional<UdpPeer::Received> UdpPeer::receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // Zero is a timeout and a negative result an error; both come back as empty.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    std::vector<uint8_t> bytes(kMaxDatagram);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n));
    return Received{std::move(bytes), endpointOf(from)};
}

// The quiet time starts afresh after each datagram: with 50 ms, arrivals 40 ms apart keep it
// going.
std::vector<UdpPeer::Received> UdpPeer::drain(std::chrono::milliseconds quiet) {
    std::vector<Received> all;
    while (auto r = receive(quiet)) all.push_back(std::move(*r));
    return all;
}

UdpServer::UdpServer(bool echo) : echo_(echo), thread_([this] { serve(); }) {}

UdpServer::~UdpServer() {
    // The loop sees the flag after at most one poll wait, so the join is short.
    stop_ = true;
    thread_.join();
}

void UdpServer::serve() {
    while (!stop_) {
        auto r = peer_.receive(kServerPoll);
        if (!r) continue;
        // Recorded before the echo goes: whoever has the echo finds the datagram on the record.
        {
            std::lock_guard lock(mutex_);
            received_.push_back(*r);
        }
        if (echo_) peer_.sendTo(r->from, r->bytes);
    }
}

std::vector<UdpPeer::Received> UdpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t UdpServer::count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

std::vector<uint8_t> numbered(uint32_t n) {
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

// Big-endian: 258 travels as 0, 0, 1, 2. Fewer than four bytes give UINT32_MAX.
uint32_t numberOf(std::span<const uint8_t> b) {
    if (b.size() < 4) return UINT32_MAX;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

}  // namespace dstest
