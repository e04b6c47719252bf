/*
 * Checks how a directory request is cut into packets and how the reply packets are joined again,
 * under both requesters. A scripted server records each request message and plays back replies,
 * whole or as hand-built packets. The message starts with a 20-byte header going out and a 4-byte
 * completion code coming back, and reported lengths include that code. A reply goes on while its
 * packets carry a handle, and the client asks for the next one each time. Malformed, endless or
 * oversized replies must end in an error and leave the caller's length as it was.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "ds_requests.h"
#include "dscodes.h"
#include "requests/requests_fixture.h"
#include "support/case_names.h"
#include "support/scripted_requester.h"

namespace {

using dstest::Bytes;
using dstest::MessageFragments;
using dstest::ScriptedDirectoryServer;

constexpr int32 kVerbBeginLogin = 57;
constexpr uint32 kHandle = ScriptedDirectoryServer::kHandle;
// The handle value that marks the last packet of a reply; kHandle announces that more follow.
constexpr uint32 kLast = NDS_NO_FRAGMENT_HANDLE;

// The values wrap after 255, so a run of bytes put at the wrong offset shows up unless it is off
// by a multiple of 256.
Bytes counting(std::size_t n, uint8 from = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
}

// The parameter names the requester to start, so each test of this fixture runs once per
// requester.
class Framing : public dstest::DirectoryTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        start(GetParam());
    }
    // Hands the fragment lists over as they are, so a test can change an entry's length first and
    // leave the buffer behind it larger.
    int16 send(MessageFragments& request, MessageFragments& reply, uint32* length, int32 verb = kVerbBeginLogin) {
        return NDSFRAGREQUEST(handle(), verb, request.count(), request.list.data(), reply.count(), reply.list.data(),
                              length);
    }
};

TEST_P(Framing, ShortRequestIsOnePacketWithTheMessageHeader) {
    Bytes data = counting(8, 0xA0);
    uint8 reply[12] = {};
    uint16 length = 0;
    first->answer(0, counting(12));
    ASSERT_EQ(GLOBALREQUEST(handle(), kVerbBeginLogin, 8, data.data(), sizeof reply, &length, reply), NW_SUCCESS);
    ASSERT_EQ(first->messages().size(), 1u);
    const auto& m = first->messages()[0];
    // Five bytes of packet overhead, 20 of message header and 8 of data make 33. The size field
    // checked below is 20, which is 8 less than the 28 bytes of the message.
    EXPECT_EQ(m.packetSizes, (std::vector<std::size_t>{33}));
    EXPECT_EQ(m.maxReplyData, 514u);
    EXPECT_EQ(m.size, 20u);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.verb, 57u);
    EXPECT_EQ(m.replySize, 12u);
    EXPECT_EQ(m.data, data);
    EXPECT_EQ(length, 16u) << "the message length counts the completion code";
    EXPECT_EQ(Bytes(reply, reply + 12), counting(12));
}

// Two limits decide the packet count: 517 message bytes per packet, and the header plus four
// pieces in the first packet. Fragments of 600, 700 and 300 bytes make 1620 with the header, and
// three packets hold only 1551, so a fourth is needed. Five one-byte fragments need a second
// packet because of their number, not their size.
TEST_P(Framing, RequestPacketCountFollowsSizeAndFragmentCount) {
    struct Case {
        std::vector<std::size_t> fragments;
        int packets;
        const char* why;
    } cases[] = {
        {{497}, 1, "497 bytes and the 20-byte header fill 517 exactly"},
        {{498}, 2, "one byte more spills into a second packet"},
        {{1, 1, 1, 1, 1}, 2, "a packet carries its header and at most four pieces"},
        {{600, 700, 300}, 4, "1620 bytes of message need four packets"},
        {{0, 0, 0, 0, 10}, 2, "empty fragments are passed over as the packet list passes them"},
        {{0, 0, 0, 0, 0}, 1, "empty fragments after the header send nothing more"},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> parts;
        Bytes joined;
        uint8 from = 0;
        for (auto n : c.fragments) {
            parts.push_back(n != 0 ? counting(n, from) : Bytes{0xEE});  // an empty fragment still has an address
            joined.insert(joined.end(), parts.back().begin(), parts.back().begin() + static_cast<std::ptrdiff_t>(n));
            from = static_cast<uint8>(from + n);
        }
        MessageFragments request(parts), reply({Bytes(8)});
        // Puts the intended lengths back, since an empty fragment was given a one-byte buffer
        // above and would otherwise be sent.
        for (std::size_t i = 0; i < c.fragments.size(); ++i) request.list[i].length = static_cast<uint32>(c.fragments[i]);
        first->answer(0, {});
        uint32 length = 0;
        ASSERT_EQ(send(request, reply, &length), NW_SUCCESS) << c.why;
        const auto& m = first->messages().back();
        EXPECT_EQ(m.packets, c.packets) << c.why;
        EXPECT_EQ(m.data, joined) << c.why;
        for (auto s : m.packetSizes) {
            EXPECT_LE(s, 522u) << c.why;
            EXPECT_GT(s, 5u) << c.why << ": a packet without data asks for more reply";
        }
    }
}

TEST_P(Framing, ReplyLongerThanTheBufferIsCountedNotKept) {
    Bytes message = counting(1200);
    first->answer(0, message);
    // The message is 1204 bytes with its code and arrives as 514 + 514 + 176. The first buffer
    // takes 600 bytes of data, and the remaining 600 are counted but stored nowhere.
    MessageFragments request({Bytes(4)}), reply({Bytes(600, 0xEE), Bytes(8, 0xEE)});
    reply.list[1].length = 0;  // a fragment the exchange must not write
    uint32 length = 0;
    ASSERT_EQ(send(request, reply, &length), NW_SUCCESS);
    EXPECT_EQ(length, 1204u);
    EXPECT_EQ(reply.buffers[0], Bytes(message.begin(), message.begin() + 600));
    EXPECT_EQ(reply.buffers[1], Bytes(8, 0xEE));
    EXPECT_EQ(first->continuationRequests(), 2u) << "1204 bytes come in three packets";
}

// A full packet list leaves no entry for the data past the caller's buffer: that data had nowhere to
// land, so it is counted, and only what had room is held against what arrived.
TEST_P(Framing, ReplyPastAFullPacketListIsCountedNotRefused) {
    // In the second case the first packet brings the code and 510 bytes. The second packet then
    // has 90 bytes left for the first fragment and 30 for the other three, which uses up its four
    // entries. The remaining 366 of its 486 bytes are only counted.
    struct Case {
        std::vector<std::size_t> fragments;
        std::size_t message;
        const char* why;
    } cases[] = {
        {{10, 10, 10}, 60, "the completion code and three fragments fill the first packet's list"},
        {{600, 10, 10, 10}, 1000, "the rest of 600 and three fragments fill the second packet's list"},
    };
    for (const auto& c : cases) {
        Bytes data = counting(c.message - 4);
        first->answer(0, data);
        std::vector<Bytes> buffers;
        std::size_t room = 0;
        for (auto n : c.fragments) {
            buffers.push_back(Bytes(n, 0xEE));
            room += n;
        }
        MessageFragments request({Bytes(4)}), reply(buffers);
        uint32 length = 0;
        ASSERT_EQ(send(request, reply, &length), NW_SUCCESS) << c.why;
        EXPECT_EQ(length, c.message) << c.why;
        EXPECT_EQ(reply.joined(), Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(room))) << c.why;
    }
}

// With more caller fragments than one packet list can reach, data past the list would skip the caller's
// last fragment and leave it unwritten: refused, not handed back with a hole.
TEST_P(Framing, ReplyPastACappedPacketListIsRefused) {
    // The message is 20 bytes. The code and three fragments take 16 of them and fill the list, so
    // the last 4 belong to a fragment the list cannot name.
    first->answer(0, counting(16));
    MessageFragments request({Bytes(4)}), reply({Bytes(4, 0xEE), Bytes(4, 0xEE), Bytes(4, 0xEE), Bytes(4, 0xEE)});
    uint32 length = 77;
    EXPECT_EQ(send(request, reply, &length), DSE_BAD_FRAGMENT);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(reply.buffers[3], Bytes(4, 0xEE));
}

TEST_P(Framing, ShortPacketsLandOneAfterAnother) {
    Bytes message = counting(700);
    // The next packet has to continue where the last one stopped, not at a multiple of the full
    // packet size. The fourth packet holds message bytes 300 to 399, so after the code 4 of them
    // end the first buffer and 96 begin the second.
    first->answer(0, message, 100);  // the server sends less than it could in each packet
    MessageFragments request({Bytes(4)}), reply({Bytes(300), Bytes(400)});
    uint32 length = 0;
    ASSERT_EQ(send(request, reply, &length), NW_SUCCESS);
    EXPECT_EQ(length, 704u);
    EXPECT_EQ(reply.joined(), message);
}

TEST_P(Framing, TenByteMessageIntoFourBytesKeepsFourAndReportsTen) {
    first->answer(0, counting(6));
    uint8 reply[4] = {};
    uint16 length = 0;
    // A request without data passes size 0 and a null pointer; the message then consists of the
    // header alone.
    ASSERT_EQ(GLOBALREQUEST(handle(), kVerbBeginLogin, 0, nullptr, sizeof reply, &length, reply), NW_SUCCESS);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(Bytes(reply, reply + 4), counting(4));
}

// The error is sent first, while the length is still 0, so a stored value would be noticed. The
// -223 reply then stores 8 + 4 = 12 although there is no buffer to put the data in.
TEST_P(Framing, CompletionCodeComesWithoutAReplyBuffer) {
    first->answer(-601, counting(8));
    uint16 length = 0;
    EXPECT_EQ(GLOBALREQUEST(handle(), 1, 0, nullptr, 0, &length, nullptr), DSE_NO_SUCH_OBJECT);
    EXPECT_EQ(length, 0u) << "only 0 and -223 store the length";
    first->answer(DSE_SUCCESS_WITH_REPLY, counting(8));
    EXPECT_EQ(GLOBALREQUEST(handle(), 1, 0, nullptr, 0, &length, nullptr), DSE_SUCCESS_WITH_REPLY);
    EXPECT_EQ(length, 12u);
}

// The size in a packet counts its four-byte handle, so 4 means no data and anything less is
// impossible. A size of 40 promises 36 bytes of data where 8 arrive. The last case starts with a
// good packet, which shows that later ones are checked as strictly.
TEST_P(Framing, MalformedReplyPacketsAreRefused) {
    struct Case {
        std::vector<Bytes> packets;
        const char* why;
    } cases[] = {
        {{ScriptedDirectoryServer::packet(3, kLast, {})}, "fragment size below 4"},
        {{Bytes{4, 0, 0}}, "reply shorter than its own header"},
        {{ScriptedDirectoryServer::packet(40, kLast, Bytes(8))}, "fragment size claims more than arrived"},
        {{ScriptedDirectoryServer::packet(4, kLast, {})}, "message shorter than its completion code"},
        {{ScriptedDirectoryServer::packet(8, kHandle, Bytes(4)), ScriptedDirectoryServer::packet(2, kLast, {})},
         "fragment size below 4 in a later packet"},
    };
    for (const auto& c : cases) {
        first->answerPackets(c.packets);
        MessageFragments request({Bytes(4)}), reply({Bytes(64)});
        // A value no reply here would produce, to show that a refused exchange does not store a
        // length.
        uint32 length = 77;
        EXPECT_EQ(send(request, reply, &length), DSE_BAD_FRAGMENT) << c.why;
        EXPECT_EQ(length, 77u) << c.why;
    }
}

TEST_P(Framing, LargeReplyInSmallPacketsArrivesWhole) {
    Bytes data = counting(2996);
    first->answer(0, data, 10);  // 300 packets of 10 bytes
    MessageFragments request({Bytes(4)}), reply({Bytes(data.size())});
    uint32 length = 0;
    ASSERT_EQ(send(request, reply, &length), NW_SUCCESS);
    EXPECT_EQ(length, 3000u);
    EXPECT_EQ(reply.joined(), data);
    // The first packet answers the request itself, so 300 packets take 299 further requests. Small
    // packets are accepted in this number because each of them brings data.
    EXPECT_EQ(first->continuationRequests(), 299u);
}

TEST_P(Framing, ReplyMessageIsAtMost65535Bytes) {
    struct Case {
        std::size_t message;
        int16 result;
        const char* why;
    } cases[] = {
        {65535, NW_SUCCESS, "the largest length 16 bits can report"},
        {65536, DSE_BAD_FRAGMENT, "one byte more"},
    };
    for (const auto& c : cases) {
        // The completion code makes up the other 4 bytes. The buffer is much smaller than the
        // message, so the limit applies to what arrives and not to what is kept.
        first->answer(0, counting(c.message - 4));
        MessageFragments request({Bytes(4)}), reply({Bytes(1000)});
        uint32 length = 0;
        EXPECT_EQ(send(request, reply, &length), c.result) << c.why;
        EXPECT_EQ(length, c.result == NW_SUCCESS ? c.message : 0u) << c.why;
    }
}

TEST_P(Framing, AHandleThatNeverEndsStopsTheExchange) {
    // The number of full packets that first goes past the limit. With 65535 bytes and 514 per
    // packet it is 66049 / 514 = 128, and 128 packets would bring 65792 bytes.
    constexpr std::size_t kFullPackets = (NDS_MAX_REPLY_MESSAGE + NDS_REPLY_PACKET_DATA) / NDS_REPLY_PACKET_DATA;
    struct Case {
        Bytes packet;
        std::size_t continuations;
        const char* why;
    } cases[] = {
        {ScriptedDirectoryServer::packet(4, kHandle, {}), NDS_MAX_EMPTY_REPLY_PACKETS - 1u,
         "packets that bring no data make no progress"},
        {ScriptedDirectoryServer::packet(518, kHandle, Bytes(514)), kFullPackets - 1,
         "full packets run past what a message can hold"},
    };
    for (const auto& c : cases) {
        // The server's counter runs on across the cases, so each case is measured by the
        // difference.
        std::size_t before = first->continuationRequests();
        // A thousand packets are more than either limit allows, so the client has to stop before
        // the script runs out.
        first->answerPackets(std::vector<Bytes>(1000, c.packet));
        MessageFragments request({Bytes(4)}), reply({Bytes(64)});
        uint32 length = 0;
        EXPECT_EQ(send(request, reply, &length), DSE_BAD_FRAGMENT) << c.why;
        EXPECT_EQ(first->continuationRequests() - before, c.continuations) << c.why;
    }
}

TEST_P(Framing, ServerErrorStopsTheExchangeAtOnce) {
    first->answerNcpError(0x9C);
    MessageFragments request({Bytes(1000)}), reply({Bytes(64)});
    int16 rc = send(request, reply, nullptr);
    // The server's one-byte error comes back in the low byte under 0x89. The request is 1020 bytes
    // with its header, which fits in two packets of 517.
    EXPECT_EQ(static_cast<uint16>(rc), 0x899C);
    EXPECT_EQ(first->messages().back().packets, 2);
}

// The limit of five holds for the request list and the reply list alike, and it is checked before
// the first packet goes out.
TEST_P(Framing, MoreThanFiveFragmentsAreRefusedBeforeSending) {
    MessageFragments six({Bytes(1), Bytes(1), Bytes(1), Bytes(1), Bytes(1), Bytes(1)}), one({Bytes(8)});
    EXPECT_EQ(send(six, one, nullptr), DSE_TOO_MANY_FRAGMENTS);
    EXPECT_EQ(send(one, six, nullptr), DSE_TOO_MANY_FRAGMENTS);
    EXPECT_TRUE(first->messages().empty());
}

INSTANTIATE_TEST_SUITE_P(BothRequesters, Framing, ::testing::Values("SHELL", "VLM"), dstest::NameByText{});

// A requester code 21h becomes -223 on the VLM path: no reply arrived, so no length is made up.
TEST(FramingTransport, MinusTwoTwentyThreeFromTheTransportReportsNoLength) {
    dstest::resetClientState();
    dstest::ScriptedRequester requester;
    requester.answerVlm(0x20, 6, [](NWRegisterBlock& regs) { regs.ax = 0x21; });
    uint8 reply[8];
    // Since -223 is one of the codes that store a length, this filler has to be replaced by 0; if
    // it survived, the caller would take it for a reply size.
    uint16 length = 0x5555;
    EXPECT_EQ(GLOBALREQUEST(9, 1, 0, nullptr, sizeof reply, &length, reply), DSE_SUCCESS_WITH_REPLY);
    EXPECT_EQ(length, 0u);
}

}  // namespace
