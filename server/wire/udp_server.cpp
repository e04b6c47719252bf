#include "server/wire/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace dsserver::wire {
namespace {

constexpr unsigned kBatch = 32;
constexpr std::size_t kMaxDatagram = 1024;  // NCP packets are at most 522 bytes of data and their header
constexpr int kPollMilliseconds = 200;      // how soon a worker notices the stop flag
constexpr int kSocketBuffer = 4 << 20;

int openSocket(const sockaddr_in& at, std::string& error) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1, buffer = kSocketBuffer;
    timeval poll{0, kPollMilliseconds * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        char host[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &at.sin_addr, host, sizeof host);
        error = std::string("cannot bind UDP ") + host + ":" + std::to_string(ntohs(at.sin_port)) + ": " +
                std::strerror(errno);
        ::close(s);
        return -1;
    }
    return s;
}

void add(WireCounters& total, const WireCounters& c) {
    total.datagrams += c.datagrams;
    total.replies += c.replies;
    total.messages += c.messages;
    total.tooShort += c.tooShort;
    total.unknownType += c.unknownType;
    total.unknownConnection += c.unknownConnection;
    total.staleSequence += c.staleSequence;
    total.resent += c.resent;
    total.fragmentErrors += c.fragmentErrors;
    total.badFunction += c.badFunction;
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
    for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) {
        int s = openSocket(at, error);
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
        if (n <= 0) continue;  // the poll interval passed, or a signal: look at the stop flag
        unsigned replies = 0;
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (inMsg[i].msg_hdr.msg_flags & MSG_TRUNC) continue;  // longer than any NCP packet
            Peer peer{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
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
        for (unsigned sent = 0; sent < replies;) {
            int k = ::sendmmsg(s, outMsg.data() + sent, replies - sent, 0);
            if (k <= 0) break;  // a reply that cannot be sent is the client's to ask again for
            sent += static_cast<unsigned>(k);
        }
    }
    counters = handler.counters();
}

}  // namespace dsserver::wire
