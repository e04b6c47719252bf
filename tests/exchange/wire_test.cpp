// The exchange on the wire: the order of the verbs, the request layouts, the packets a whole change takes
// against the fewest its message sizes allow, and tshark's reading of the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dsclient.h"
#include "exchange/exchange_fixture.h"
#include "platform/far_heap.h"
#include "platform/requester/transport.h"
#include "support/capture_file.h"

namespace exchangetest {
namespace {

using platform::requester::CapturedDatagram;

// Counted from these sizes, a message of 517 bytes goes out in one request packet and one of 518
// needs two. The expected packet count of a whole change rests on them.
constexpr std::size_t kRequestPacketData = 517;  // after subfunction and fragment handle
constexpr std::size_t kReplyPacketData = 514;    // after fragment size and fragment handle
constexpr std::size_t kMessageHeader = 20;
constexpr std::size_t kCompletionCode = 4;
constexpr std::size_t kNcpReplyHeader = 8;  // type, sequence, connection, task, connection high, completion, status

// Rounds up, with a floor of one because an empty message still costs a packet: 0 bytes give 1,
// 517 bytes at 517 a packet give 1, and 518 give 2.
std::size_t packetsFor(std::size_t bytes, std::size_t perPacket) { return std::max<std::size_t>(1, (bytes + perPacket - 1) / perPacket); }

class Wire : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        openContext();
    }
    void TearDown() override {
        platform::requester::setCapture(false);
        // The message after the check is evaluated only when the check fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(server1->faults().empty()) << server1->faults().front();
        ExchangeTest::TearDown();
    }
    // Directory packets of the capture, both ways: the requests of type 2222h and the replies to them.
    static std::vector<CapturedDatagram> directoryPackets(const std::vector<CapturedDatagram>& capture) {
        std::vector<CapturedDatagram> out;
        bool lastWasRequest = false;
        for (const auto& d : capture) {
            // A reply is kept or dropped according to the latest request before it, which works
            // because requests and replies alternate. The size is tested first so that a datagram
            // under two bytes is not indexed.
            if (d.toServer) lastWasRequest = d.bytes.size() >= 2 && d.bytes[0] == 0x22 && d.bytes[1] == 0x22;
            if (lastWasRequest) out.push_back(d);
        }
        return out;
    }
};

TEST_F(Wire, AChangeSendsItsVerbsInOrderAndNothingElse) {
    platform::requester::setCapture(true);
    ASSERT_EQ(verify(kPassword), NW_SUCCESS);
    ASSERT_EQ(change(kPassword, "fresh"), NW_SUCCESS);
    // The verification accounts for the first six verbs and the change for the last seven. The
    // indexes into messages() below follow this list, so 1 is the first begin login and 12 is the
    // final verb.
    EXPECT_EQ(server1->verbs(), (std::vector<uint32_t>{1, 57, 53, 1, 3, 56, 1, 57, 53, 1, 3, 58, 55}));
    std::vector<std::size_t> verbData;
    for (const auto& m : wire1->messages()) verbData.push_back(m.data.size());
    EXPECT_EQ(wire1->messages()[1].data, dstest::MessageWriter().u32(0).u32(kUserEntry).done()) << "begin login";
    // The two 32-bit values make 8 bytes of data, the message header adds 20, and the subfunction
    // and fragment handle ahead of them take the remaining 5.
    EXPECT_EQ(wire1->messages()[1].packetSizes, (std::vector<std::size_t>{33})) << "begin login is one 33-byte packet";
    EXPECT_GE(wire1->messages()[1].replySize, 12u);
    EXPECT_TRUE(wire1->messages()[2].data.empty()) << "the server name is asked for with no data";
    EXPECT_EQ(wire1->messages()[2].replySize, 4096u);
    EXPECT_EQ(wire1->messages()[4].data.size(), 50u) << "the read of one attribute";
    EXPECT_EQ(wire1->messages()[5].replySize, 4096u) << "verify";
    EXPECT_EQ(wire1->messages()[11].replySize, 4096u) << "finish login";
    EXPECT_EQ(wire1->messages()[12].replySize, 0u) << "the change asks for no reply data";
    // These are the positions of verb 1 in the list above. Indexes 0 and 6 divide by 6 and resolve
    // the user; 3 and 9 leave a remainder of 3 and resolve the server.
    for (uint32_t resolve : {0, 3, 6, 9}) {
        auto r = dstest::parseResolve(wire1->messages()[resolve].data);
        EXPECT_TRUE(r.wellFormed);
        EXPECT_EQ(r.flags, resolve % 6 == 0 ? 0x64u : 0x62u) << "the user with 0x64, the server with 0x62";
        EXPECT_EQ(r.name, resolve % 6 == 0 ? kUser : u"CN=DS1.O=Org");
    }
}

TEST_F(Wire, NothingPasswordDependentTravelsOutsideTheEnvelope) {
    platform::requester::setCapture(true);
    ASSERT_EQ(change(kPassword, "Fresh9"), NW_SUCCESS);
    const auto capture = platform::requester::takeCapture();
    const Bytes secrets[] = {authtest::passwordHash(kHashId, kPassword), authtest::passwordHash(kHashId, "Fresh9"),
                             Bytes{'S', 'E', 'C', 'R', 'E', 'T', '1'}, Bytes{'F', 'R', 'E', 'S', 'H', '9'}, userKey()};
    // The capture is searched unfiltered, in both directions, so a secret in a packet that is not
    // a directory request would be found too.
    for (const auto& d : capture)
        for (const Bytes& secret : secrets)
            EXPECT_EQ(std::search(d.bytes.begin(), d.bytes.end(), secret.begin(), secret.end()), d.bytes.end())
                << "a secret in clear on the wire";
}

// Every message takes as many packets as its longer side needs: each request packet is answered by one
// reply packet, and a reply longer than the request is fetched with empty requests.
TEST_F(Wire, AWholeChangeTakesTheFewestPacketsItsMessageSizesAllow) {
    platform::requester::setCapture(true);
    platform::farHeapResetCounts();
    // What is already in use before the change, the open context included, is subtracted from the
    // peak, so the printed figure is the change's own.
    const std::size_t inUse = platform::farHeapStats().bytesInUse;
    ASSERT_EQ(change(kPassword, "fresh"), NW_SUCCESS);
    const std::size_t peak = platform::farHeapStats().peakBytes - inUse;
    const auto packets = directoryPackets(platform::requester::takeCapture());
    std::size_t fewest = 0;
    const auto& messages = wire1->messages();
    // No verification runs in this test, so only the seven messages of the change are expected.
    ASSERT_EQ(messages.size(), 7u);
    // The reply messages' lengths, from the reply packets' fragment sizes (the message each begins).
    std::vector<std::size_t> replyLengths;
    std::size_t current = 0;
    for (const auto& d : packets) {
        if (d.toServer) continue;
        const std::size_t at = kNcpReplyHeader;
        // The fragment size and the handle are read as two 32-bit values, which needs eight bytes
        // past the reply header.
        ASSERT_GE(d.bytes.size(), at + 8);
        // Both values are little-endian. The top byte is widened to unsigned before its shift,
        // since shifting it by 24 as an int could overflow.
        const uint32_t fragmentSize = d.bytes[at] | d.bytes[at + 1] << 8 | d.bytes[at + 2] << 16 | uint32_t(d.bytes[at + 3]) << 24;
        const uint32_t handle = d.bytes[at + 4] | d.bytes[at + 5] << 8 | d.bytes[at + 6] << 16 | uint32_t(d.bytes[at + 7]) << 24;
        // The fragment size counts the four bytes of the handle as well, so they are taken off to
        // leave the message's own bytes.
        current += fragmentSize - 4;
        // A handle of all ones marks the last fragment, so the sum is now the whole reply's length
        // and the next packet starts a new one.
        if (handle == 0xFFFFFFFF) {
            replyLengths.push_back(current);
            current = 0;
        }
    }
    // The loop below pairs request i with reply i, which holds only when both lists have the same
    // length.
    ASSERT_EQ(replyLengths.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::size_t request = kMessageHeader + messages[i].data.size();
        const std::size_t reply = replyLengths[i];
        // Each round trip is two packets. A 600-byte request needs 2 and a 100-byte reply needs 1,
        // so that message counts 2 * 2 = 4.
        fewest += 2 * std::max(packetsFor(request, kRequestPacketData), packetsFor(reply, kReplyPacketData));
        EXPECT_GE(reply, kCompletionCode);
    }
    // Equality also catches a repeated packet, since a request sent twice would raise the count
    // above the fewest.
    EXPECT_EQ(packets.size(), fewest);
    RecordProperty("packets", static_cast<int>(packets.size()));
    RecordProperty("fewest", static_cast<int>(fewest));
    std::printf("a whole change: %zu directory packets, %zu round trips; the message sizes allow %zu; far heap peak %zu bytes\n",
                packets.size(), packets.size() / 2, fewest, peak);
}

TEST_F(Wire, TsharkNamesEveryVerbOfAVerificationAndAChangeAndFindsNothingMalformed) {
    if (!dstest::tsharkInstalled()) GTEST_SKIP() << "tshark is not installed";
    platform::requester::setCapture(true);
    ASSERT_EQ(verify(kPassword), NW_SUCCESS);
    ASSERT_EQ(change(kPassword, "fresh"), NW_SUCCESS);
    const std::string text = dstest::tsharkDecode(platform::requester::takeCapture(), wire1->address().udpPort(), "change");
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
    std::size_t at = 0;
    // Each search starts after the previous match, so the list checks order as well as presence,
    // and a name listed twice must occur twice.
    for (const char* verb : {"Resolve Name", "Begin Login", "Get Server Address", "Resolve Name", "Read", "Verify Password",
                             "Resolve Name", "Begin Login", "Get Server Address", "Resolve Name", "Read", "Finish Login",
                             "Change Password"}) {
        at = text.find(verb, at);
        EXPECT_NE(at, std::string::npos) << verb << " not found in order\n" << text;
        // Without this stop, the increment would wrap npos to 0 and the next verb would be
        // searched for from the start of the text.
        if (at == std::string::npos) break;
        ++at;
    }
}

}  // namespace
}  // namespace exchangetest
