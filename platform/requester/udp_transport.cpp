/*
 * Carries NCP datagrams over one IPv4 socket that is bound once and kept for the life of the
 * process. UdpTransport turns IPX addresses into peers and filters arrivals by sender, while
 * HostSocket does the polling and reading. The socket opens on any port at first use, so
 * openHostSocket must run before the first send or receive for its preferred port to count.
 */
#include "platform/requester/udp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::requester {
namespace {

// Larger than any UDP payload, so no datagram is ever cut short.
constexpr std::size_t kLargestDatagram = 65536;

// UdpPeer holds host byte order; the change to network order is made here for sending and undone
// in HostSocket::receive.
sockaddr_in socketAddress(const UdpPeer& p) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(p.ipv4);
    s.sin_port = htons(p.port);
    return s;
}

// Milliseconds left until the deadline, rounded up so that poll never wakes just before it.
int millisecondsUntil(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap keeps the cast within int for far deadlines, and the caller's loop waits again: 90
    // seconds left gives 60000, then about 30000.
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

class HostSocket final : public DatagramSocket {
public:
    ~HostSocket() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool sendTo(const UdpPeer& to, std::span<const uint8_t> datagram) override {
        int fd = this->fd();
        if (fd < 0) return false;
        sockaddr_in s = socketAddress(to);
        // True means the system took the whole datagram, not that it arrived.
        return ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&s), sizeof s) ==
               static_cast<ssize_t>(datagram.size());
    }

    std::optional<Received> receive(Deadline deadline) override {
        int fd = this->fd();
        if (fd < 0) return std::nullopt;
        buffer_.resize(kLargestDatagram);
        for (;;) {
            int wait = millisecondsUntil(deadline);
            // Zero comes back only once the deadline has passed, so even a datagram already
            // waiting is then left unread.
            if (wait == 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, wait);
            if (ready < 0 && errno != EINTR) return std::nullopt;
            if (ready <= 0) continue;  // interrupted, or timed out: the deadline decides
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            // Readiness from poll is no promise that a datagram can still be read; a blocking read
            // here could hold the caller past the deadline.
            ssize_t n = ::recvfrom(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &len);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return std::nullopt;
            }
            // Zero bytes is a valid UDP datagram and is returned as an empty one, not as a
            // failure.
            return Received{UdpPeer{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)},
                            Datagram(buffer_.begin(), buffer_.begin() + n)};
        }
    }

    uint16_t open(uint16_t preferredPort) {
        // Once the socket is open the preferred port is ignored and the port already bound is
        // reported.
        if (fd_ < 0) {
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return 0;
            // A failed bind leaves the socket unbound, so it may ask again for any port.
            if (!(preferredPort != 0 && bindTo(preferredPort)) && !bindTo(0)) {
                ::close(fd_);
                // Back to the unopened mark, so that the next use tries again and the destructor
                // does not close a stale descriptor.
                fd_ = -1;
                return 0;
            }
        }
        // Binding to port 0 lets the system choose, so the real port has to be asked for.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
        return ntohs(bound.sin_port);
    }

private:
    // The address stays zero, which is INADDR_ANY: the socket receives on all of the host's IPv4
    // interfaces.
    bool bindTo(uint16_t port) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        return ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }

    int fd() {
        if (fd_ < 0) open(0);
        return fd_;
    }

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
};

HostSocket& theHostSocket() {
    static HostSocket socket;
    return socket;
}

}  // namespace

DatagramSocket& hostSocket() { return theHostSocket(); }

uint16_t openHostSocket(uint16_t preferredPort) { return theHostSocket().open(preferredPort); }

bool UdpTransport::send(const IpxAddress& to, std::span<const uint8_t> datagram) {
    return socket_.sendTo(udpPeerOf(to), datagram);
}

std::optional<Datagram> UdpTransport::receive(const IpxAddress& from, Deadline deadline) {
    UdpPeer wanted = udpPeerOf(from);
    // The clock is asked each round, so that a socket that always has something cannot hold us past it.
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<DatagramSocket::Received> r = socket_.receive(deadline);
        if (!r) return std::nullopt;
        // Both address and port must match; a datagram from another sender is dropped and the wait
        // goes on with the same deadline.
        if (r->from == wanted) return std::move(r->bytes);
    }
    return std::nullopt;
}

}  // namespace platform::requester
