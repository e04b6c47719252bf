#include "platform/requester/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

// One socket for the life of the process, like the requester's one IPX socket.
class UdpSocket {
public:
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() {
        if (fd_ < 0) {
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd_ >= 0) {
                sockaddr_in any{};
                any.sin_family = AF_INET;
                ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
            }
        }
        return fd_;
    }

private:
    int fd_ = -1;
};

sockaddr_in udpAddress(const IpxAddress& a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ipv4());
    s.sin_port = htons(a.udpPort());
    return s;
}

class NetworkTransport final : public Transport {
public:
    bool send(const IpxAddress& to, std::span<const uint8_t> datagram) override {
        record(to, true, datagram);
        InProcess& n = inProcess();
        if (auto it = n.endpoints.find(to); it != n.endpoints.end()) {
            Endpoint endpoint = it->second;  // it may unregister itself while it runs
            for (auto& reply : endpoint(datagram)) n.pending[to].push_back(std::move(reply));
            return true;
        }
        int fd = socket_.fd();
        if (fd < 0) return false;
        sockaddr_in s = udpAddress(to);
        return ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&s), sizeof s) ==
               static_cast<ssize_t>(datagram.size());
    }

    std::optional<Datagram> receive(const IpxAddress& from, int timeoutMs) override {
        InProcess& n = inProcess();
        if (n.endpoints.count(from) != 0 || n.pending.count(from) != 0) {
            auto& queue = n.pending[from];
            if (queue.empty()) return std::nullopt;
            Datagram d = std::move(queue.front());
            queue.pop_front();
            record(from, false, d);
            return d;
        }
        return receiveUdp(from, timeoutMs);
    }

private:
    std::optional<Datagram> receiveUdp(const IpxAddress& from, int timeoutMs) {
        int fd = socket_.fd();
        if (fd < 0) return std::nullopt;
        sockaddr_in want = udpAddress(from);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            Datagram d(65536);
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ssize_t n = ::recvfrom(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
            if (n < 0) return std::nullopt;
            // Datagrams from anyone but the server asked are not its answer.
            if (peer.sin_addr.s_addr != want.sin_addr.s_addr || peer.sin_port != want.sin_port) continue;
            d.resize(static_cast<std::size_t>(n));
            record(from, false, d);
            return d;
        }
    }

    UdpSocket socket_;
};

}  // namespace

EndpointRegistration::EndpointRegistration(const IpxAddress& address, Endpoint endpoint) : address_(address) {
    inProcess().endpoints[address] = std::move(endpoint);
    inProcess().pending[address].clear();
}

EndpointRegistration::~EndpointRegistration() {
    if (address_) {
        inProcess().endpoints.erase(*address_);
        inProcess().pending.erase(*address_);
    }
}

EndpointRegistration::EndpointRegistration(EndpointRegistration&& other) noexcept : address_(other.address_) {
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
    if (!on) capture().datagrams.clear();
}

std::vector<CapturedDatagram> takeCapture() { return std::exchange(capture().datagrams, {}); }

}  // namespace platform::requester
