// A whole change by the real dspass over real UDP, recorded on its way through a proxy that loses
// nothing, written as a capture file and read by tshark: every verb named, in the order the change
// sends them, nothing malformed; and the packets it took against the fewest its message sizes allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "bench/compare/child_process.h"
#include "e2e/network_fixture.h"
#include "e2e/workstation.h"
#include "platform/requester/ipx_address.h"
#include "platform/requester/ncp_packet.h"
#include "support/capture_file.h"
#include "support/lossy_proxy.h"

namespace e2e {
namespace {

namespace rq = platform::requester;
namespace ncp = platform::ncp;
using Verbs = std::vector<std::pair<int, std::string>>;

constexpr uint32_t kNetwork = 0x0000D501;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr std::size_t kRequestPacketData = 517;  // function 104 data after subfunction and fragment handle
constexpr std::size_t kReplyPacketData = 514;    // after fragment size and fragment handle
constexpr std::size_t kPacketHeader = 5;         // subfunction, fragment handle
constexpr std::size_t kMessageSizeAt = 4;        // in the request message: after the largest reply size
constexpr uint32_t kLastFragment = 0xFFFFFFFF;

// The verification's requests, then the change's, as the command sends them.
const Verbs kExpected = {{1, "Resolve Name"}, {57, "Begin Login"},  {53, "Get Server Address"}, {1, "Resolve Name"},
                         {3, "Read"},         {56, "Verify Password"},
                         {1, "Resolve Name"}, {57, "Begin Login"},  {53, "Get Server Address"}, {1, "Resolve Name"},
                         {3, "Read"},         {58, "Finish Login"}, {55, "Change Password"}};

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::size_t packetsFor(std::size_t bytes, std::size_t perPacket) {
    return std::max<std::size_t>(1, (bytes + perPacket - 1) / perPacket);
}

// The fewest datagrams the capture's exchanges could have taken: a request and its reply for the
// service connection, and for each directory message one request per packet its longer side needs,
// each answered by one reply.
std::size_t fewestDatagrams(const std::vector<rq::CapturedDatagram>& capture) {
    std::size_t fewest = 0, request = 0, reply = 0;
    bool inMessage = false;
    for (const auto& d : capture) {
        std::optional<ncp::RequestHeader> sent;
        std::optional<ncp::ReplyHeader> header;
        if (d.toServer)
            sent = ncp::decodeRequestHeader(d.bytes);
        else
            header = ncp::decodeReplyHeader(d.bytes);
        if (sent && sent->type == ncp::kCreateConnection) fewest += 2;
        if (sent && sent->type == ncp::kRequest && !inMessage) {
            const std::size_t at = ncp::kRequestHeaderSize + 1 + kPacketHeader;  // function byte, packet header
            if (d.bytes.size() < at + kMessageSizeAt + 4) return 0;
            request = kMessageSizeAt + 4 + le32(d.bytes, at + kMessageSizeAt);
            reply = 0;
            inMessage = true;
        }
        if (header && header->type == ncp::kReply && inMessage) {
            const std::size_t at = ncp::kReplyHeaderSize;
            if (d.bytes.size() < at + 8) return 0;
            reply += le32(d.bytes, at) - 4;
            if (le32(d.bytes, at + 4) == kLastFragment) {
                fewest += 2 * std::max(packetsFor(request, kRequestPacketData), packetsFor(reply, kReplyPacketData));
                inMessage = false;
            }
        }
    }
    return fewest;
}

// The verbs tshark names, requests ("NDS Verb: 1, (0x01), Resolve Name") and replies ("NDS Verb: 1,
// Resolve Name") apart.
Verbs namedVerbs(const std::string& text, bool requests) {
    static const std::regex request(R"(NDS Verb: (\d+), \(0x[0-9a-fA-F]+\), ([^\n]+))");
    static const std::regex reply(R"(NDS Verb: (\d+), ([^(\n][^\n]*))");
    Verbs verbs;
    const std::regex& pattern = requests ? request : reply;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        verbs.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return verbs;
}

class WireOverUdp : public NetworkTest {};

TEST_F(WireOverUdp, TsharkNamesEveryVerbOfAWholeChangeInOrderAndFindsNothingMalformed) {
    if (!dstest::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
    dstest::ProxySettings settings;
    settings.server = dstest::UdpEndpoint{kLoopback, fs1_.port};
    settings.record = true;
    std::string error;
    auto proxy = dstest::LossyProxy::start(settings, error);
    ASSERT_NE(proxy, nullptr) << error;
    auto station = Workstation::make(proxy->listening().port, kAdmin, error);
    ASSERT_NE(station, nullptr) << error;
    compare::ChildRun run = compare::runChild({station->dspass(), {}, "secret\rfresh1\r", true});
    ASSERT_TRUE(run.succeeded()) << compare::describe(run) << "\n" << run.output;
    ASSERT_EQ(verify(kAdmin, "fresh1"), 0);

    const uint16_t port = proxy->listening().port;
    std::vector<rq::CapturedDatagram> capture;
    for (const auto& d : proxy->forwarded())
        capture.push_back({rq::ipxForUdp(kNetwork, kLoopback, port), d.direction == dstest::ProxyDirection::kToServer,
                           d.bytes});
    const std::string text = dstest::tsharkDecode(capture, port, "dspass_change");
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Expert Info"), std::string::npos) << text;
    EXPECT_EQ(namedVerbs(text, true), kExpected) << text;
    EXPECT_EQ(namedVerbs(text, false), kExpected) << "every reply named by its request's verb\n" << text;

    const std::size_t fewest = fewestDatagrams(capture);
    EXPECT_EQ(capture.size(), fewest);
    RecordProperty("datagrams", static_cast<int>(capture.size()));
    RecordProperty("fewest", static_cast<int>(fewest));
    std::printf("dspass verifying and changing over UDP: %zu datagrams, %zu round trips; the message sizes allow %zu\n",
                capture.size(), capture.size() / 2, fewest);
}

}  // namespace
}  // namespace e2e
