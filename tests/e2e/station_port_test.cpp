// The workstation's socket outlives a program as the resident requester's does: the next program on
// the station comes from the same port, so the server still knows its remembered connections, and
// when another process holds that port it goes on from a new one through a new connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "bench/compare/child_process.h"
#include "e2e/network_fixture.h"
#include "e2e/workstation.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/station_state.h"
#include "support/lossy_proxy.h"

namespace e2e {
namespace {

namespace rq = platform::requester;
namespace ncp = platform::ncp;

// What one program sent and was answered through the proxy.
struct RunOnTheWire {
    std::vector<uint16_t> stationPorts;  // the workstation's source port of each datagram
    std::size_t createConnections = 0;
    std::size_t refusals = 0;  // replies that say the server knows no such connection from this sender
};

RunOnTheWire wire(const std::vector<dstest::ForwardedDatagram>& all, std::size_t from) {
    RunOnTheWire run;
    for (std::size_t i = from; i < all.size(); ++i) {
        const auto& d = all[i];
        if (run.stationPorts.empty() || run.stationPorts.back() != d.station.port)
            run.stationPorts.push_back(d.station.port);
        if (d.direction == dstest::ProxyDirection::kToServer) {
            auto sent = ncp::decodeRequestHeader(d.bytes);
            if (sent && sent->type == ncp::kCreateConnection) ++run.createConnections;
        } else if (auto reply = ncp::decodeReplyHeader(d.bytes);
                   reply && (reply->status & ncp::kStatusBadConnection) != 0) {
            ++run.refusals;
        }
    }
    return run;
}

std::optional<uint16_t> recordedPort(const std::filesystem::path& station) {
    std::ifstream in(station / rq::kStationFileName, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = rq::decodeStationImage(bytes);
    if (!image) return std::nullopt;
    return image->stationPort;
}

// Holds a UDP port on every address, as another program on the machine might.
class PortHolder {
public:
    explicit PortHolder(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~PortHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

class StationPort : public NetworkTest {};

TEST_F(StationPort, TheNextProgramKeepsThePortAndItsConnectionsAndATakenPortFallsBackToANewConnection) {
    dstest::ProxySettings settings;
    settings.server = dstest::UdpEndpoint{0x7F000001, fs1_.port};
    settings.record = true;
    settings.lifetime = std::chrono::minutes(5);
    std::string error;
    auto proxy = dstest::LossyProxy::start(settings, error);
    ASSERT_NE(proxy, nullptr) << error;
    auto s = Workstation::make(proxy->listening().port, kAdmin, error);
    ASSERT_NE(s, nullptr) << error;
    auto change = [&](const std::string& from, const std::string& to) {
        std::size_t mark = proxy->forwarded().size();
        compare::ChildRun run = compare::runChild({s->dspass(), {}, from + "\r" + to + "\r", true});
        EXPECT_EQ(run.status, 0) << compare::describe(run) << "\n" << run.output;
        return wire(proxy->forwarded(), mark);
    };

    RunOnTheWire first = change(kAdminPassword, "fresh1");
    ASSERT_EQ(first.stationPorts.size(), 1u);
    EXPECT_EQ(first.createConnections, 1u) << "the first program makes the service connection";
    EXPECT_EQ(first.refusals, 0u);
    EXPECT_EQ(recordedPort(s->folder()), first.stationPorts[0]);

    RunOnTheWire second = change("fresh1", "fresh2");
    EXPECT_EQ(second.stationPorts, first.stationPorts) << "the same port as the program before";
    EXPECT_EQ(second.createConnections, 0u) << "the remembered connection is still the server's";
    EXPECT_EQ(second.refusals, 0u);

    // Another process holds the port: a new one, a refusal of the remembered connection, a new one.
    {
        PortHolder taken(first.stationPorts[0]);
        ASSERT_TRUE(taken.bound());
        RunOnTheWire third = change("fresh2", "fresh3");
        ASSERT_EQ(third.stationPorts.size(), 1u);
        EXPECT_NE(third.stationPorts[0], first.stationPorts[0]);
        EXPECT_EQ(third.createConnections, 1u);
        EXPECT_EQ(third.refusals, 1u);
        EXPECT_EQ(recordedPort(s->folder()), third.stationPorts[0]) << "the new port is the one recorded";
    }
    EXPECT_EQ(verify(kAdmin, "fresh3"), 0);
}

}  // namespace
}  // namespace e2e
