// The requester over real UDP on loopback: the service connection, a request and its reply, a lost
// request sent again, and a stale reply skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/ncp_packet.h"
#include "support/machine_fixture.h"

namespace {

namespace ncp = platform::ncp;

// A server on a loopback port that answers create-connection and echoes request data reversed. It drops
// the first request once when asked to, and sends a stale reply before every real one.
class LoopbackServer {
public:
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
                send(ncp::encodeReply({ncp::kReply, h->sequence, 5, h->task, 0, 0}, {}));
                continue;
            }
            ++requests_;
            if (dropFirst_ && requests_ == 1) continue;
            std::vector<uint8_t> data(in.rbegin(), in.rend() - ncp::kRequestHeaderSize - 1);
            const uint8_t stale[1] = {0xEE};
            send(ncp::encodeReply({ncp::kReply, static_cast<uint8_t>(h->sequence - 1), h->connection, h->task, 0, 0},
                                  stale));
            send(ncp::encodeReply({ncp::kReply, h->sequence, h->connection, h->task, 0, 0}, data));
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    bool dropFirst_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class UdpTransport : public dstest::MachineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpTransport, CarriesARequestAndItsReply) {
    LoopbackServer server(GetParam());
    auto address = platform::requester::ipxForUdp(0x0000E001, INADDR_LOOPBACK, server.port());
    startStation("Workstation\n  RESIDENT = VLM\nConnection 1\n  ADDRESS = " +
                 platform::requester::formatIpxAddress(address) + "\n");
    ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    uint8 request[3] = {1, 2, 3};
    uint8 reply[8] = {};
    nwreq::FarBuffer req(static_cast<const void*>(request), sizeof request), rep(reply, sizeof reply);
    NCPFragment out[1] = {{req.far(), sizeof request}};
    NCPFragment in[1] = {{rep.far(), sizeof reply}};
    uint32 length = 0;
    ASSERT_EQ(NWDSREQUEST(9, 104, 1, out, 1, in, &length), NW_SUCCESS);
    EXPECT_EQ(length, 3u) << "the stale reply to an older sequence number is not the answer";
    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[2], 1);
    EXPECT_EQ(server.requestsSeen(), GetParam() ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(LostOrNot, UdpTransport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FirstRequestLost" : "NothingLost"; });

}  // namespace
