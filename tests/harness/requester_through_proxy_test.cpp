// The workstation's requester over real UDP through the lossy proxy: its retransmissions carry requests
// through heavy loss each way, and when nothing gets through it gives up with its code in bounded time.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "client/requester/far_memory.h"
#include "ds_requester.h"
#include "dscodes.h"
#include "harness/udp_peer.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "support/lossy_proxy.h"
#include "support/machine_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace ncp = platform::ncp;
using dstest::ProxyDirection;

constexpr uint16_t kServiceConnection = 5;
constexpr uint16 kFirstVlmHandle = 9;  // connection 1 of the profile
constexpr uint16 kDirectoryFunction = 104;

// An NCP server on loopback that hands out a service connection and answers each request with its data
// reversed; it counts how often each sequence number arrived.
class NcpEchoServer {
public:
    NcpEchoServer() : thread_([this] { serve(); }) {}
    ~NcpEchoServer() {
        stop_ = true;
        thread_.join();
    }
    dstest::UdpEndpoint endpoint() const { return peer_.endpoint(); }
    std::size_t arrivals() const {
        std::lock_guard lock(mutex_);
        std::size_t total = 0;
        for (auto& [sequence, count] : arrivals_) total += count;
        return total;
    }

private:
    void serve() {
        while (!stop_) {
            auto r = peer_.receive(10ms);
            if (!r) continue;
            auto h = ncp::decodeRequestHeader(r->bytes);
            if (!h) continue;
            if (h->type == ncp::kCreateConnection) {
                peer_.sendTo(r->from, ncp::encodeReply({ncp::kReply, h->sequence, kServiceConnection, h->task, 0, 0}, {}));
                continue;
            }
            if (h->type != ncp::kRequest || r->bytes.size() <= ncp::kRequestHeaderSize) continue;
            {
                std::lock_guard lock(mutex_);
                ++arrivals_[h->sequence];
            }
            std::vector<uint8_t> data(r->bytes.rbegin(), r->bytes.rend() - ncp::kRequestHeaderSize - 1);
            peer_.sendTo(r->from, ncp::encodeReply({ncp::kReply, h->sequence, h->connection, h->task, 0, 0}, data));
        }
    }

    dstest::UdpPeer peer_;
    mutable std::mutex mutex_;
    std::map<uint8_t, std::size_t> arrivals_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RequesterThroughProxy : public dstest::MachineTest {
protected:
    std::unique_ptr<dstest::LossyProxy> startProxy(double dropToServer, double dropToStation, uint64_t seed) {
        dstest::ProxySettings s;
        s.server = server_.endpoint();
        s.toServer.drop = dropToServer;
        s.toStation.drop = dropToStation;
        s.seed = seed;
        s.lifetime = 60s;
        std::string error;
        auto proxy = dstest::LossyProxy::start(s, error);
        EXPECT_NE(proxy, nullptr) << error;
        return proxy;
    }

    // The workstation's profile names the server by the proxy's address.
    // requester: extra settings of the Requester section (the retransmission timing).
    void startStationBehind(const dstest::LossyProxy& proxy, const std::string& requester = "") {
        auto address = platform::requester::ipxForUdp(0x0000E001, proxy.listening().ipv4, proxy.listening().port);
        startStation("Workstation\n  RESIDENT = VLM\nRequester\n" + requester + "Connection 1\n  ADDRESS = " +
                     platform::requester::formatIpxAddress(address) + "\n");
        ASSERT_EQ(NWCallsInit(nullptr, nullptr), NW_SUCCESS);
    }

    int16 request(std::span<const uint8> data, std::span<uint8> reply, uint32& length) {
        nwreq::FarBuffer req(static_cast<const void*>(data.data()), data.size()), rep(reply.data(), reply.size());
        NCPFragment out[1] = {{req.far(), static_cast<uint16>(data.size())}};
        NCPFragment in[1] = {{rep.far(), static_cast<uint16>(reply.size())}};
        return NWDSREQUEST(kFirstVlmHandle, kDirectoryFunction, 1, out, 1, in, &length);
    }

    NcpEchoServer server_;
};

TEST_F(RequesterThroughProxy, CompletesRequestsAtThirtyPercentLossEachWay) {
    // A fixed seed makes the losses the same on every run. At this loss an exchange gets through one
    // transmission with chance 0.49, so four transmissions still lose it with chance 0.51^4, about 7%:
    // seed 4 is one where the connection and all six requests get through, after three requests and
    // three replies were lost.
    auto proxy = startProxy(0.3, 0.3, 4);
    startStationBehind(*proxy);
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        uint8 data[3] = {static_cast<uint8>(i), 2, 3};
        uint8 reply[8] = {};
        uint32 length = 0;
        ASSERT_EQ(request(data, reply, length), NW_SUCCESS) << "request " << i;
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(reply[2], i);
    }
    auto up = proxy->counters(ProxyDirection::kToServer);
    auto down = proxy->counters(ProxyDirection::kToStation);
    EXPECT_GT(up.dropped, 0u);
    EXPECT_GT(down.dropped, 0u);
    EXPECT_GT(server_.arrivals(), static_cast<std::size_t>(kRequests)) << "a lost reply brings the request again";
}

TEST_F(RequesterThroughProxy, GivesUpWithItsCodeWhenNothingGetsThrough) {
    auto proxy = startProxy(1.0, 0, 1);
    constexpr int kTryMs = 50;
    startStationBehind(*proxy, "  RETRANSMIT TIMEOUT = " + std::to_string(kTryMs) + "\n");
    uint8 data[1] = {1};
    uint8 reply[8] = {};
    uint32 length = 0;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request(data, reply, length), static_cast<int16>(NWE_NCP_BASE | ncp::kNoAnswer));
    // Each transmission waits its timeout once; twice that budget is the bound.
    auto budget = platform::requester::kTransmissions * std::chrono::milliseconds(kTryMs);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * budget);
    EXPECT_EQ(proxy->counters(ProxyDirection::kToServer).received,
              static_cast<uint64_t>(platform::requester::kTransmissions));
    EXPECT_EQ(proxy->counters(ProxyDirection::kToServer).sent, 0u);
    EXPECT_EQ(server_.arrivals(), 0u);
}

}  // namespace
