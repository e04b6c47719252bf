/*
 * Measures what bare datagrams cost when no real work is done on them. recordVerification takes
 * the datagram sizes of one real password verification through a proxy, EchoServer answers with
 * datagrams of the recorded reply sizes, and exchangeLoad plays the clients and divides the
 * workers' CPU by the exchanges completed. The first byte of a request carries its step, which the
 * server uses to pick the reply's size, so both sides must be given the same Exchange.
 */
#include "bench/server/datagram_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "kit/directory_client.h"
#include "support/fiber_clients.h"
#include "support/lossy_proxy.h"
#include "support/process_cpu.h"

namespace floorbench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kBatch = 32;            // as dsserver's workers take and answer them
// The size of every buffer here; both sides cut a longer recorded datagram to it.
constexpr std::size_t kLargest = 1024;
constexpr timeval kPoll{0, 200 * 1000};    // how soon a worker sees the stop flag
// A client that waits this long for one reply counts the whole exchange as lost.
constexpr std::chrono::milliseconds kReplyWait{2000};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
}

}  // namespace

Exchange recordVerification(const serverkit::Endpoint& server, const std::string& user, const std::string& password) {
    dstest::ProxySettings settings;
    settings.server.port = server.port;
    settings.record = true;
    std::string error;
    auto proxy = dstest::LossyProxy::start(settings, error);
    if (!proxy) throw std::runtime_error("no recording proxy: " + error);
    serverkit::DirectoryClient workstation(serverkit::Endpoint{"127.0.0.1", proxy->listening().port});
    workstation.home();  // the connection is made before the verification, as in the load
    // What was forwarded up to here made the connection; the entries from this index on are the
    // verification itself.
    const std::size_t made = proxy->forwarded().size();
    if (workstation.verifyPassword(user, password) != 0) throw std::runtime_error("the recorded verification was refused");
    Exchange e;
    const auto all = proxy->forwarded();
    for (std::size_t i = made; i < all.size(); ++i)
        (all[i].direction == dstest::ProxyDirection::kToServer ? e.requests : e.replies).push_back(all[i].bytes.size());
    // Equal counts let the reply at index k answer the request at index k. An empty list would
    // also leave serve() taking a remainder by zero.
    if (e.requests.empty() || e.requests.size() != e.replies.size()) throw std::runtime_error("the recorded exchange is not request and reply in turn");
    return e;
}

// Gives each worker its own socket on one shared port: the port read back with getsockname is the
// one the next socket binds to. SO_REUSEPORT has to be set before each bind, the first included,
// or the second bind would fail.
EchoServer::EchoServer(unsigned workers, const Exchange& exchange) : replies_(exchange.replies) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        sockaddr_in at = loopback(port_);
        socklen_t length = sizeof at;
        if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
            ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &kPoll, sizeof kPoll) != 0 ||
            ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            if (s >= 0) ::close(s);
            throw std::runtime_error("the echo server cannot bind");
        }
        port_ = ntohs(at.sin_port);
        sockets_.push_back(s);
    }
    // Threads start once every socket is bound, so a failed bind throws while there is no running
    // thread to join.
    for (int s : sockets_) {
        workers_.emplace_back([this, s] { serve(s); });
        // A thread's own CPU clock leaves out the load's threads, which run in this same process.
        clockid_t clock{};
        if (pthread_getcpuclockid(workers_.back().native_handle(), &clock) == 0) clocks_.push_back(clock);
    }
}

// The workers are joined before the sockets close, so none can use a closed descriptor; the
// receive timeout lets an idle one see the flag.
EchoServer::~EchoServer() {
    stop_ = true;
    for (auto& w : workers_) w.join();
    for (int s : sockets_) ::close(s);
}

double EchoServer::cpuSeconds() const {
    double total = 0;
    for (clockid_t clock : clocks_) total += dstest::clockSeconds(clock);
    return total;
}

void EchoServer::serve(int s) {
    std::vector<std::array<std::uint8_t, kLargest>> in(kBatch), out(kBatch);
    std::array<sockaddr_in, kBatch> from{};
    std::array<iovec, kBatch> inVec{}, outVec{};
    std::array<mmsghdr, kBatch> inMsg{}, outMsg{};
    while (!stop_.load(std::memory_order_relaxed)) {
        // The headers are set afresh each round because recvmmsg writes into them, the address
        // length among others.
        for (unsigned i = 0; i < kBatch; ++i) {
            inVec[i] = {in[i].data(), in[i].size()};
            inMsg[i].msg_hdr = {};
            inMsg[i].msg_hdr.msg_name = &from[i];
            inMsg[i].msg_hdr.msg_namelen = sizeof from[i];
            inMsg[i].msg_hdr.msg_iov = &inVec[i];
            inMsg[i].msg_hdr.msg_iovlen = 1;
        }
        // Blocks for the first datagram only, then takes whatever else has arrived, up to kBatch.
        // A timeout also comes back here and leads to the stop flag.
        const int n = ::recvmmsg(s, inMsg.data(), kBatch, MSG_WAITFORONE, nullptr);
        if (n <= 0) continue;
        for (int i = 0; i < n; ++i) {
            // With 3 replies, a first byte of 4 picks reply 1. An empty datagram has no first byte
            // to read and gets reply 0.
            const std::size_t step = inMsg[i].msg_len == 0 ? 0 : in[i][0] % replies_.size();
            outVec[i] = {out[i].data(), std::min(replies_[step], kLargest)};
            outMsg[i].msg_hdr = {};
            outMsg[i].msg_hdr.msg_name = &from[i];
            outMsg[i].msg_hdr.msg_namelen = sizeof from[i];
            outMsg[i].msg_hdr.msg_iov = &outVec[i];
            outMsg[i].msg_hdr.msg_iovlen = 1;
        }
        // sendmmsg may send fewer than asked: if 6 of 10 go out, the next call starts at the
        // seventh. An interrupted call is repeated; on another error the datagram at the front is
        // skipped, so that one bad address cannot hold up the rest.
        for (int sent = 0; sent < n;) {
            const int k = ::sendmmsg(s, outMsg.data() + sent, static_cast<unsigned>(n - sent), 0);
            if (k > 0) sent += k;
            else if (!(k < 0 && errno == EINTR)) ++sent;
        }
    }
}

FloorFigures exchangeLoad(const EchoServer& server, const Exchange& exchange, unsigned clients, unsigned each,
                          unsigned threads, const cpu_set_t* clientCores) {
    std::vector<int> sockets;
    for (unsigned i = 0; i < clients; ++i) {
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = loopback(server.port());
        // Connecting a datagram socket fixes its peer, so send and recv need no address.
        if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            if (s >= 0) ::close(s);
            for (int o : sockets) ::close(o);
            throw std::runtime_error("no socket for the exchange load");
        }
        sockets.push_back(s);
    }
    std::atomic<std::uint64_t> done{0}, lost{0};
    const double cpuBefore = server.cpuSeconds();
    const auto start = Clock::now();
    dstest::runAsFibers(
        clients, threads,
        [&](unsigned i) {
            std::array<std::uint8_t, kLargest> request{}, reply{};
            for (unsigned k = 0; k < each; ++k) {
                bool whole = true;
                // The first step that fails ends the exchange: nothing is sent again, and its
                // later steps are left out.
                for (std::size_t step = 0; step < exchange.requests.size() && whole; ++step) {
                    request[0] = static_cast<std::uint8_t>(step);
                    // The wait comes before recv, and MSG_DONTWAIT keeps recv from blocking a
                    // thread that other fibers share.
                    whole = ::send(sockets[i], request.data(), std::min(exchange.requests[step], kLargest), 0) > 0 &&
                            dstest::waitReadable(sockets[i], kReplyWait) &&
                            ::recv(sockets[i], reply.data(), reply.size(), MSG_DONTWAIT) > 0;
                }
                (whole ? done : lost)++;
            }
        },
        [&] {
            // Pins the calling thread of the load; a null set leaves its placement to the
            // scheduler.
            if (clientCores) pthread_setaffinity_np(pthread_self(), sizeof *clientCores, clientCores);
        });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = server.cpuSeconds() - cpuBefore;
    for (int s : sockets) ::close(s);
    FloorFigures f;
    f.exchanges = done;
    f.lost = lost;
    f.perSecond = static_cast<double>(done) / seconds;
    // Microseconds for each completed exchange: 0.5 s of CPU over 100,000 gives 5. CPU spent on
    // lost exchanges is in the sum too, and with none completed the figure is 0 instead of a
    // division by zero.
    f.serverCpuUs = done == 0 ? 0 : cpu * 1e6 / static_cast<double>(done);
    return f;
}

}  // namespace floorbench
