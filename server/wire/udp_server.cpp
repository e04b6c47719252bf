#include "server/wire/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace dsserver::wire {
namespace {

constexpr unsigned kBatch = 32;
constexpr std::size_t kMaxDatagram = 1024;  // NCP packets are at most 522 bytes of data and their header
constexpr int kPollMilliseconds = 200;      // how soon a worker notices the stop flag
constexpr int kSocketBuffer = 4 << 20;

std::string where(const sockaddr_in& at) {
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &at.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(at.sin_port));
}

// A buffer size the kernel may not grant whole: the privileged option first, then the plain one,
// whose ceiling is net.core.rmem_max (wmem_max); a size below the one asked for is named.
bool setBuffer(int s, int forced, int plain, const char* what, std::string& error) {
    int size = kSocketBuffer;
    if (::setsockopt(s, SOL_SOCKET, forced, &size, sizeof size) != 0 &&
        ::setsockopt(s, SOL_SOCKET, plain, &size, sizeof size) != 0) {
        error = std::string("cannot set the ") + what + " buffer: " + std::strerror(errno);
        return false;
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(s, SOL_SOCKET, plain, &granted, &length) != 0) {
        error = std::string("cannot read the ") + what + " buffer size: " + std::strerror(errno);
        return false;
    }
    if (granted < kSocketBuffer)  // the kernel reports twice what it grants
        std::fprintf(stderr, "dsserver: the %s buffer is %d bytes, not %d (raise net.core.%s)\n", what, granted / 2,
                     kSocketBuffer, plain == SO_RCVBUF ? "rmem_max" : "wmem_max");
    return true;
}

int openSocket(const sockaddr_in& at, std::string& error) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    timeval poll{0, kPollMilliseconds * 1000};
    std::string why;
    bool ok = setBuffer(s, SO_RCVBUFFORCE, SO_RCVBUF, "receive", why) && setBuffer(s, SO_SNDBUFFORCE, SO_SNDBUF, "send", why);
    if (ok && (::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
               ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll) != 0 ||
               ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0))
        why = std::strerror(errno);
    if (!why.empty()) {
        error = "cannot bind UDP " + where(at) + ": " + why;
        ::close(s);
        return -1;
    }
    return s;
}

// A receive error other than the poll interval or a signal: counted, and named at most once a second.
void receiveFailed(unsigned worker, WireCounters& counters, Clock::time_point& lastLogged) {
    int e = errno;
    ++counters.receiveErrors;
    auto now = Clock::now();
    if (now - lastLogged < std::chrono::seconds(1)) return;
    lastLogged = now;
    std::fprintf(stderr, "dsserver: worker %u: receive failed: %s (%llu so far)\n", worker, std::strerror(e),
                 static_cast<unsigned long long>(counters.receiveErrors));
}

// A port that no socket holds, for "any free port": the kernel's choice for a socket that shares
// its port may be one that another process's shared sockets hold, which would split their clients.
std::uint16_t unsharedFreePort(sockaddr_in at) {
    at.sin_port = 0;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    socklen_t length = sizeof at;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) == 0)
        port = ntohs(at.sin_port);
    ::close(s);
    return port;
}

}  // namespace

std::unique_ptr<UdpServer> UdpServer::bind(const std::string& host, std::uint16_t port, unsigned workers,
                                           std::string& error) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1) {
        error = "\"" + host + "\" is not an IPv4 address";
        return nullptr;
    }
    std::unique_ptr<UdpServer> server(new UdpServer());
    // Any free port: one that was free a moment ago, taken again if another took it meanwhile.
    const bool anyPort = port == 0;
    for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) {
        int s = -1;
        for (int attempt = 0; s < 0 && attempt < (i == 0 && anyPort ? 8 : 1); ++attempt) {
            if (i == 0 && anyPort) at.sin_port = htons(unsharedFreePort(at));
            s = openSocket(at, error);
        }
        if (s < 0) return nullptr;
        server->sockets_.push_back(s);
        if (i == 0) {  // the others join the port the first one got
            socklen_t length = sizeof at;
            ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
            server->port_ = ntohs(at.sin_port);
        }
    }
    return server;
}

UdpServer::~UdpServer() {
    for (int s : sockets_) ::close(s);
}

void UdpServer::wake() {
    // A receive shut down returns at once, after the datagrams already queued; replies still go out.
    for (int s : sockets_) ::shutdown(s, SHUT_RD);
}

WireCounters UdpServer::run(const std::function<MessageService&(unsigned)>& serviceFor, const std::atomic<bool>& stop) {
    std::vector<WireCounters> counters(sockets_.size());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < sockets_.size(); ++i)
        threads.emplace_back([this, i, &serviceFor, &stop, &counters] { serve(i, serviceFor(i), stop, counters[i]); });
    for (auto& t : threads) t.join();
    WireCounters total;
    for (const auto& c : counters) add(total, c);
    return total;
}

void UdpServer::serve(unsigned worker, MessageService& service, const std::atomic<bool>& stop, WireCounters& counters) {
    const int s = sockets_[worker];
    PacketHandler handler(worker, static_cast<unsigned>(sockets_.size()), service);
    WireCounters loop;  // what the socket loop itself drops
    Clock::time_point lastLogged{};
    std::vector<std::array<std::uint8_t, kMaxDatagram>> in(kBatch);
    std::vector<std::array<std::uint8_t, kMaxReplyDatagram>> out(kBatch);
    std::array<sockaddr_in, kBatch> from{};
    std::array<iovec, kBatch> inVec{}, outVec{};
    std::array<mmsghdr, kBatch> inMsg{}, outMsg{};
    while (!stop.load(std::memory_order_relaxed)) {
        for (unsigned i = 0; i < kBatch; ++i) {
            inVec[i] = {in[i].data(), in[i].size()};
            inMsg[i].msg_hdr = {};
            inMsg[i].msg_hdr.msg_name = &from[i];
            inMsg[i].msg_hdr.msg_namelen = sizeof from[i];
            inMsg[i].msg_hdr.msg_iov = &inVec[i];
            inMsg[i].msg_hdr.msg_iovlen = 1;
        }
        int n = ::recvmmsg(s, inMsg.data(), kBatch, MSG_WAITFORONE, nullptr);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) handler.sweep(Clock::now());  // the poll interval passed
            else if (errno != EINTR) receiveFailed(worker, loop, lastLogged);
            continue;  // and look at the stop flag
        }
        unsigned replies = 0;
        const auto now = Clock::now();
        service.batchBegins();
        for (int i = 0; i < n; ++i) {
            if (inMsg[i].msg_hdr.msg_namelen == 0) break;  // no sender: the socket was shut down to stop
            if (inMsg[i].msg_hdr.msg_flags & MSG_TRUNC) {  // longer than any NCP packet
                ++loop.datagrams;
                ++loop.truncated;
                continue;
            }
            Peer peer{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
            if (peer.port == 0) {  // no answer could reach it
                ++loop.datagrams;
                ++loop.portZero;
                continue;
            }
            std::size_t length = handler.handle(peer, std::span(in[i].data(), inMsg[i].msg_len), out[replies], now);
            if (length == 0) continue;
            outVec[replies] = {out[replies].data(), length};
            outMsg[replies].msg_hdr = {};
            outMsg[replies].msg_hdr.msg_name = &from[i];
            outMsg[replies].msg_hdr.msg_namelen = sizeof from[i];
            outMsg[replies].msg_hdr.msg_iov = &outVec[replies];
            outMsg[replies].msg_hdr.msg_iovlen = 1;
            ++replies;
        }
        service.batchEnds();
        // A reply that cannot be sent is counted and skipped; the client asks again for it, and the
        // replies after it still go.
        for (unsigned sent = 0; sent < replies;) {
            int k = ::sendmmsg(s, outMsg.data() + sent, replies - sent, 0);
            if (k > 0) {
                sent += static_cast<unsigned>(k);
            } else if (k < 0 && errno == EINTR) {
                continue;
            } else {
                ++loop.sendFailures;
                ++sent;
            }
        }
    }
    counters = handler.counters();
    add(counters, loop);
}

}  // namespace dsserver::wire
