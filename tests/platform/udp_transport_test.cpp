// The requester over real UDP on loopback: the service connection, a request and its reply, a lost
// request sent again, a stale reply skipped, and a flood of stray datagrams that holds nothing up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/udp_transport.h"
#include "support/machine_fixture.h"

namespace {

namespace ncp = platform::ncp;

// A server on a loopback port that answers create-connection and echoes request data reversed. It drops
// the first request once when asked to, and sends a stale reply before every real one.
class LoopbackServer {
public:
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
    // reads back. The thread starts last because serve needs the bound socket.
    explicit LoopbackServer(bool dropFirst) : dropFirst_(dropFirst) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread must be joined before the socket is closed, since serve still uses it. The 20 ms
    // poll timeout keeps the wait for stop_ short.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    int requestsSeen() const { return requests_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::vector<uint8_t> in(1024);
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ssize_t n = ::recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
            if (n <= 0) continue;
            in.resize(static_cast<std::size_t>(n));
            auto h = ncp::decodeRequestHeader(in);
            if (!h) continue;
            auto send = [&](const std::vector<uint8_t>& out) {
                ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
            };
            if (h->type == ncp::kCreateConnection) {
                // The reply assigns connection number 5; later replies repeat the number found in
                // the request.
                send(ncp::encodeReply({ncp::kReply, h->sequence, 5, h->task, 0, 0}, {}));
                continue;
            }
            // Counted before the drop, so a lost request and its retransmission make 2.
            // Create-connection requests were dealt with above and do not count.
            ++requests_;
            if (dropFirst_ && requests_ == 1) continue;
            // Walking backwards and stopping short of the header and the one byte after it leaves
            // just the data, reversed: 1, 2, 3 becomes 3, 2, 1.
            std::vector<uint8_t> data(in.rbegin(), in.rend() - ncp::kRequestHeaderSize - 1);
            const uint8_t stale[1] = {0xEE};
            // The stale reply goes out first, so the requester meets it before the real one. The
            // cast wraps the number, so sequence 0 gives 255.
            send(ncp::encodeReply({ncp::kReply, static_cast<uint8_t>(h->sequence - 1), h->connection, h->task, 0, 0},
                                  stale));
            send(ncp::encodeReply({ncp::kReply, h->sequence, h->connection, h->task, 0, 0}, data));
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    bool dropFirst_;
    // Atomic, as is requests_, because the test's thread and the serving thread both use them.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A workstation whose connection 1 (VLM handle 9) is the server on that loopback port.
class OverLoopback : public dstest::MachineTest {
protected:
    // requester: extra settings of the Requester section (the retransmission timing).
    void startWithServerAt(uint16_t port, const std::string& requester = "") {
        auto address = platform::requester::ipxForUdp(0x0000E001, INADDR_LOOPBACK, port);
        // The extra settings are pasted in as they are, so each must be a whole line ending in a
        // newline, or it would run into the Connection heading.
        startStation("Workstation\n  RESIDENT = VLM\nRequester\n" + requester + "Connection 1\n  ADDRESS = " +
                     platform::requester::formatIpxAddress(address) + "\n");
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    }
    // Sends the bytes 1, 2, 3 as an NCP function 104 request; the reply lands in reply_.
    int16 request(uint32& length) {
        uint8 bytes[3] = {1, 2, 3};
        // The reply goes to a member, so the test can read it after this function and its local
        // buffers are gone.
        nwreq::FarBuffer req(static_cast<const void*>(bytes), sizeof bytes), rep(reply_, sizeof reply_);
        NCPFragment out[1] = {{req.far(), sizeof bytes}};
        NCPFragment in[1] = {{rep.far(), sizeof reply_}};
        return NWDSREQUEST(9, 104, 1, out, 1, in, &length);
    }
    uint8 reply_[8] = {};
};

class UdpTransport : public OverLoopback, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpTransport, CarriesARequestAndItsReply) {
    // The server comes first because its port is known only once it is bound, and the station's
    // configuration needs that port.
    LoopbackServer server(GetParam());
    startWithServerAt(server.port());
    uint32 length = 0;
    ASSERT_EQ(request(length), NW_SUCCESS);
    uint8* reply = reply_;
    // The stale reply carries one byte, 0xEE, so taking it by mistake would give length 1 and not
    // 3.
    EXPECT_EQ(length, 3u) << "the stale reply to an older sequence number is not the answer";
    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[2], 1);
    EXPECT_EQ(server.requestsSeen(), GetParam() ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(LostOrNot, UdpTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FirstRequestLost" : "NothingLost"; });

// A server that gives a service connection and then never answers, while the requester's socket is
// flooded: replies to the request from another socket, replies from the server to an older sequence
// number, and scraps shorter than any header. The flood lasts until the server has seen every
// transmission of the request, or for kFloodLimit.
class FloodedSilence {
public:
    static constexpr auto kFloodLimit = std::chrono::seconds(8);

    // Members are initialised in the order they are declared, with thread_ last, so both sockets
    // and both atomics are ready when serve begins.
    FloodedSilence() : server_(bound()), stray_(bound()), thread_([this] { serve(); }) {}
    ~FloodedSilence() {
        stop_ = true;
        thread_.join();
        ::close(server_);
        ::close(stray_);
    }
    uint16_t port() const { return portOf(server_); }
    int requestsWhileFlooded() const { return requestsWhileFlooded_; }

private:
    // Each call binds a new socket to a port the system chooses, so stray_ sends from the same
    // host as server_ but from another port.
    static int bound() {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    static uint16_t portOf(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // Each turn waits up to 5 ms for a request, then sends one burst of three strays. The first
    // request starts the flood, and create-connection is still answered while it runs.
    void serve() {
        sockaddr_in client{};
        std::optional<ncp::RequestHeader> request;
        std::optional<std::chrono::steady_clock::time_point> floodEnds;
        int seen = 0;
        while (!stop_) {
            pollfd p{server_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                std::vector<uint8_t> in(1024);
                socklen_t len = sizeof client;
                ssize_t n = ::recvfrom(server_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&client), &len);
                in.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                auto h = ncp::decodeRequestHeader(in);
                if (h && h->type == ncp::kCreateConnection) {
                    auto out = ncp::encodeReply({ncp::kReply, h->sequence, 5, h->task, 0, 0}, {});
                    ::sendto(server_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
                } else if (h) {
                    // The latest request is kept, so the flood follows the sequence number now
                    // being waited for.
                    request = h;
                    // Set once, by the first transmission: a retransmission does not extend the
                    // flood.
                    if (!floodEnds) floodEnds = std::chrono::steady_clock::now() + kFloodLimit;
                    // Transmissions after the limit are left out, so a requester held up by the
                    // flood ends with a lower count.
                    if (std::chrono::steady_clock::now() < *floodEnds) requestsWhileFlooded_ = ++seen;
                }
            }
            if (!request || !floodEnds || std::chrono::steady_clock::now() >= *floodEnds ||
                seen >= platform::requester::kTransmissions)
                continue;
            const uint8_t data[1] = {0xEE};
            // Right in sequence, connection and task, this reply is sent from stray_, so only its
            // source port shows that it is not the server's.
            auto answer = ncp::encodeReply({ncp::kReply, request->sequence, request->connection, request->task, 0, 0}, data);
            // The opposite case: it comes from the server's own socket, and only the sequence
            // number rules it out.
            auto stale = ncp::encodeReply(
                {ncp::kReply, static_cast<uint8_t>(request->sequence - 1), request->connection, request->task, 0, 0}, data);
            const uint8_t scrap[3] = {0x33, 0x33, request->sequence};
            auto to = reinterpret_cast<sockaddr*>(&client);
            ::sendto(stray_, answer.data(), answer.size(), 0, to, sizeof client);
            ::sendto(server_, stale.data(), stale.size(), 0, to, sizeof client);
            ::sendto(server_, scrap, sizeof scrap, 0, to, sizeof client);
        }
    }

    int server_;
    int stray_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requestsWhileFlooded_{0};
    std::thread thread_;
};

// A socket of the test's own under the UDP transport: it has the datagrams given, then (endless) a
// stray one every time it is asked.
class ScriptedSocket final : public platform::requester::DatagramSocket {
public:
    std::deque<Received> queued;
    bool endless = false;
    int asked = 0;

    bool sendTo(const platform::requester::UdpPeer&, std::span<const uint8_t>) override { return true; }
    // The deadline is ignored and the call returns at once, so the transport has to watch the
    // clock itself. Queued datagrams come first; after them comes a stray or nothing, as endless
    // says.
    std::optional<Received> receive(platform::requester::Deadline) override {
        ++asked;
        if (!queued.empty()) {
            Received r = std::move(queued.front());
            queued.pop_front();
            return r;
        }
        if (endless) return Received{{0x7F000001, 1}, {0x33, 0x33}};
        return std::nullopt;
    }
};

TEST(UdpReceive, TakesOnlyTheServersOwnAddressAndPort) {
    auto server = platform::requester::ipxForUdp(1, 0x7F000001, 0xD501);
    ScriptedSocket socket;
    // The first differs from the server in port only, the second in host only, and the third
    // matches both. The payloads 1, 2 and 3 tell which one was taken.
    socket.queued = {{{0x7F000001, 0xD502}, {1}}, {{0x7F000002, 0xD501}, {2}}, {{0x7F000001, 0xD501}, {3}}};
    platform::requester::UdpTransport udp(socket);
    auto d = udp.receive(server, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, std::vector<uint8_t>{3}) << "another port, then another host, were passed over";
}

TEST(UdpReceive, EndsAtTheDeadlineHoweverManyStraysArrive) {
    auto server = platform::requester::ipxForUdp(1, 0x7F000001, 0xD501);
    ScriptedSocket socket;
    socket.endless = true;
    platform::requester::UdpTransport udp(socket);
    EXPECT_FALSE(udp.receive(server, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    // More than one call shows that the transport went on past the first stray, and so ended
    // because of the deadline.
    EXPECT_GT(socket.asked, 1);
}

class UdpFlood : public OverLoopback {};

TEST_F(UdpFlood, StrayDatagramsDoNotHoldARequestUp) {
    FloodedSilence server;
    // At 0.8 s the tries end far inside the 8 s flood limit. If strays restarted the wait for each
    // try, the tries could outlast the flood and fewer would be counted.
    startWithServerAt(server.port(), "  RETRANSMIT TIMEOUT = 50\n");  // the sixteen tries in 0.8 s
    uint32 length = 0;
    // The cast is needed because request returns a signed 16-bit value: a code of 0x8900 or above
    // would be negative there and would not equal the positive int on the right.
    EXPECT_EQ(static_cast<uint16>(request(length)), 0x8900 | ncp::kNoAnswer)
        << "no datagram of the flood is the answer";
    EXPECT_EQ(server.requestsWhileFlooded(), platform::requester::kTransmissions)
        << "each try ends on time, flood or not, and the request is sent again";
}

}  // namespace
