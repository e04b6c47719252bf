// The packet path in process: every kind of bad datagram gets its documented answer or none, and
// never reaches a verb; a retransmitted request gets the kept reply and never runs its verb twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "kit/ncp_client.h"
#include "server/wire/packet_handler.h"

namespace {

using dsserver::Bytes;
using dsserver::wire::Clock;

// Answers every message with its verb and data length, and counts the messages.
struct EchoService : dsserver::wire::MessageService {
    unsigned calls = 0;
    // The default gives a reply that fits one packet; CutsALongReplyToTheClientsPacketSize raises
    // it to 300 before it sends.
    std::size_t replySize = 8;
    Bytes run(const dsserver::wire::DirectoryCall& call, Clock::time_point) override {
        ++calls;
        // The first four bytes stay zero and land where a refusal carries its directory code. The
        // result begins at byte 16 of the reply datagram, so r[4] is read back as reply[16 + 4].
        Bytes r(4 + replySize, 0);
        r[4] = static_cast<std::uint8_t>(call.verb);
        // Only the low byte of the length is kept: 700 data bytes are reported as 188.
        r[5] = static_cast<std::uint8_t>(call.data.size());
        return r;
    }
    void connectionClosed(std::uint16_t) override {}
};

// The two peers share an address and differ in port, so a handler that compared addresses alone
// would take them for the same client.
const dsserver::wire::Peer kPeer{0x7F000001, 4000};
const dsserver::wire::Peer kOther{0x7F000001, 4001};

// Appends v with its low byte first: 0x12345678 goes in as 78 56 34 12.
void le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A whole one-packet directory request of verb 57 with n data bytes.
Bytes message(std::uint32_t verb = 57, std::size_t n = 8, std::uint32_t flags = 0, std::uint32_t maxReply = 514) {
    Bytes m;
    le32(m, maxReply);
    // The size counts the three words after it and the data, not the reply limit or itself. With n
    // = 8 it says 20 while the whole message is 28 bytes. Its low byte is m[4], which the bad-size
    // cases overwrite.
    le32(m, static_cast<std::uint32_t>(12 + n));
    le32(m, flags);
    le32(m, verb);
    le32(m, 12);
    m.resize(m.size() + n, 0xAB);
    return m;
}

// Gives each test a new handler with one connection already created. The members are public
// because the lambdas in the BadDatagram table reach them from outside the class.
class PacketPath : public ::testing::Test {
public:
    // Declared before the handler because members are initialised in this order and the handler is
    // constructed with it.
    EchoService service;
    dsserver::wire::PacketHandler handler{0, 1, service};
    std::uint16_t connection = 0;
    // The create in SetUp goes out with sequence 0, so requests start at 1. The counter is one
    // byte and wraps from 255 to 0.
    std::uint8_t sequence = 1;
    // Read once and then passed to every call, so no time goes by for the handler during a test of
    // this fixture.
    Clock::time_point now = Clock::now();

    void SetUp() override {
        // A create is packet type 0x1111 with connection 0xFFFF, since the client has no number
        // yet. Byte 6 of the answer is the completion code.
        Bytes reply = send(kPeer, serverkit::ncpHeader(0x1111, 0, 0xFFFF));
        ASSERT_EQ(reply.size(), 8u);
        ASSERT_EQ(reply[6], 0);
        // The number is split: its low byte is at offset 3 and its high byte at offset 5, so 2 and
        // 1 there give 0x0102.
        connection = static_cast<std::uint16_t>(reply[3] | reply[5] << 8);
    }
    Bytes send(const dsserver::wire::Peer& from, const Bytes& datagram) {
        // The handler writes into a buffer of the largest reply size and returns how much it used;
        // the resize cuts off the rest. An empty result therefore means that no reply was sent.
        Bytes out(dsserver::wire::kMaxReplyDatagram);
        out.resize(handler.handle(from, datagram, out, now));
        return out;
    }
    // Builds a request packet: header, function, subfunction, handle, data. Handle 0xFFFFFFFF
    // starts a new message. Each call uses up a sequence number, so a retransmission must send the
    // same bytes again rather than call this twice.
    Bytes fragment(std::uint32_t handle, const Bytes& data, std::uint8_t function = 104, std::uint8_t sub = 2) {
        Bytes d = serverkit::ncpHeader(0x2222, sequence++, connection);
        d.push_back(function);
        d.push_back(sub);
        le32(d, handle);
        d.insert(d.end(), data.begin(), data.end());
        return d;
    }
};

TEST_F(PacketPath, AnswersAWholeMessageOnceAndResendsTheKeptReply) {
    // Built once and sent twice, so both datagrams carry the same sequence number.
    Bytes request = fragment(0xFFFFFFFF, message());
    Bytes first = send(kPeer, request);
    ASSERT_GE(first.size(), 16u);
    EXPECT_EQ(first[0], 0x33);
    EXPECT_EQ(first[6], 0);
    // The reply has an 8-byte header, a 4-byte fragment size and a 4-byte handle, so the service's
    // bytes begin at 16.
    EXPECT_EQ(first[16 + 4], 57);  // the verb, echoed
    EXPECT_EQ(send(kPeer, request), first);
    EXPECT_EQ(service.calls, 1u);
    EXPECT_EQ(handler.counters().resent, 1u);
}

TEST_F(PacketPath, AssemblesARequestOfSeveralPacketsUnderOneHandle) {
    Bytes m = message(57, 700);
    // The message is 720 bytes, 20 of header and 700 of data, so the first packet takes 517 and
    // leaves 203 for the second.
    Bytes head(m.begin(), m.begin() + 517), rest(m.begin() + 517, m.end());
    Bytes cont = send(kPeer, fragment(0xFFFFFFFF, head));
    ASSERT_EQ(cont.size(), 16u);  // fragment size 4 and the handle: send the rest
    // The top byte is widened to unsigned before the shift; as an int, a value of 0x80 or more
    // would be shifted into the sign bit.
    std::uint32_t handle = cont[12] | cont[13] << 8 | cont[14] << 16 | std::uint32_t(cont[15]) << 24;
    EXPECT_NE(handle, 0xFFFFFFFFu);
    Bytes reply = send(kPeer, fragment(handle, rest));
    EXPECT_EQ(reply[16 + 5], static_cast<std::uint8_t>(700));
    EXPECT_EQ(service.calls, 1u);
}

TEST_F(PacketPath, CutsALongReplyToTheClientsPacketSize) {
    service.replySize = 300;
    Bytes reply = send(kPeer, fragment(0xFFFFFFFF, message(57, 8, 0, 100)));
    std::size_t total = 0;
    for (int packets = 1;; ++packets) {
        // Ends the loop if the handler never sends the closing handle. 304 bytes at no more than
        // 100 a packet need at least four packets.
        ASSERT_LE(packets, 5);
        std::uint32_t size = reply[8] | reply[9] << 8;
        std::uint32_t handle = reply[12] | reply[13] << 8 | reply[14] << 16 | std::uint32_t(reply[15]) << 24;
        // The fragment size includes the 4-byte handle, so the part that counts against the
        // client's limit of 100 is size - 4.
        EXPECT_LE(size - 4, 100u);
        total += size - 4;
        if (handle == 0xFFFFFFFF) break;
        // An empty packet under the reply's handle asks for the next piece. It takes a new
        // sequence number, since repeating the old one would bring back the kept reply.
        reply = send(kPeer, fragment(handle, {}));
    }
    // The 300 bytes asked for and the four in front of them.
    EXPECT_EQ(total, 304u);
}

struct BadDatagram {
    const char* reason;
    // Takes the fixture and runs inside the test, because the connection number is known only
    // after SetUp.
    std::function<Bytes(PacketPath&)> make;
    int completion;  // -1: no reply at all
    bool fromOtherPeer = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the reason in place of the
// object's raw bytes.
void PrintTo(const BadDatagram& d, std::ostream* os) { *os << d.reason; }

class BadDatagrams : public PacketPath, public ::testing::WithParamInterface<BadDatagram> {};

TEST_P(BadDatagrams, GetTheirCodeOrNothingAndRunNoVerb) {
    Bytes reply = send(GetParam().fromOtherPeer ? kOther : kPeer, GetParam().make(*this));
    if (GetParam().completion < 0) {
        EXPECT_TRUE(reply.empty()) << GetParam().reason;
    } else {
        // Stops a short or missing reply here, before byte 6 is read.
        ASSERT_GE(reply.size(), 8u) << GetParam().reason;
        EXPECT_EQ(reply[6], GetParam().completion) << GetParam().reason;
    }
    EXPECT_EQ(service.calls, 0u) << GetParam().reason;
}

// Test names come from the position in the table, as the reasons contain spaces, which GoogleTest
// does not accept in names. Inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, BadDatagrams,
    ::testing::Values(
        BadDatagram{"shorter than an NCP header", [](PacketPath&) { return Bytes{0x22, 0x22, 1}; }, -1},
        BadDatagram{"an unknown packet type", [](PacketPath& p) { return serverkit::ncpHeader(0x7777, 1, p.connection); }, -1},
        BadDatagram{"a connection number nobody was given",
                    [](PacketPath& p) {
                        Bytes d = p.fragment(0xFFFFFFFF, message());
                        // Flips a bit in the low byte of the connection number. This handler has
                        // given out one number only, so the changed one belongs to nobody.
                        d[3] ^= 0x40;
                        return d;
                    },
                    0xFF},
        BadDatagram{"another peer using this connection", [](PacketPath& p) { return p.fragment(0xFFFFFFFF, message()); }, 0xFF,
                    true},
        BadDatagram{"a function other than 104", [](PacketPath& p) { return p.fragment(0xFFFFFFFF, message(), 23); }, 0xFB},
        BadDatagram{"a subfunction other than 2", [](PacketPath& p) { return p.fragment(0xFFFFFFFF, message(), 104, 1); }, 0xFB},
        BadDatagram{"a function 104 packet without its handle",
                    [](PacketPath& p) {
                        Bytes d = serverkit::ncpHeader(0x2222, p.sequence++, p.connection);
                        // Function and subfunction are right, but one byte follows where the
                        // handle needs four.
                        d.insert(d.end(), {104, 2, 0xFF});
                        return d;
                    },
                    0xFB},
        BadDatagram{"a continuation under a handle never given", [](PacketPath& p) { return p.fragment(0x12345678, message()); },
                    0xFE},
        BadDatagram{"a message size below the header's", [](PacketPath& p) {
                        Bytes m = message();
                        // The size was 20; 4 is less than the 12 bytes that flags, verb and the
                        // last header word take up.
                        m[4] = 4;
                        return p.fragment(0xFFFFFFFF, m);
                    },
                    0xFE},
        BadDatagram{"more data than the message size says",
                    [](PacketPath& p) {
                        Bytes m = message();
                        // A size of 12 leaves no room for data, yet 8 data bytes follow.
                        m[4] = 12;
                        return p.fragment(0xFFFFFFFF, m);
                    },
                    0xFE},
        BadDatagram{"a sequence number older than the last one answered",
                    [](PacketPath& p) {
                        p.send(kPeer, p.fragment(0xFFFFFFFF, message()));
                        // The request just sent was a good one and ran the verb, so the count
                        // starts again for the check that the old packet runs none.
                        p.service.calls = 0;
                        // The answered request had sequence 1 and left the counter at 2; taking
                        // off 3 wraps it to 255, two behind the last one answered.
                        p.sequence -= 3;
                        return p.fragment(0xFFFFFFFF, message());
                    },
                    -1},
        BadDatagram{"an empty first packet", [](PacketPath& p) { return p.fragment(0xFFFFFFFF, {}); }, 0xFE}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(PacketPath, RefusesABadMessageHeaderWithItsDirectoryCode) {
    // One message has a flag set and the other accepts a reply of only 8 bytes. Both are sound as
    // packets, so the refusal comes as a directory code in the reply's data.
    for (Bytes m : {message(57, 8, 1), message(57, 8, 0, 8)}) {
        Bytes reply = send(kPeer, fragment(0xFFFFFFFF, m));
        ASSERT_GE(reply.size(), 20u);
        EXPECT_EQ(static_cast<std::int32_t>(reply[16] | reply[17] << 8 | reply[18] << 16 | std::uint32_t(reply[19]) << 24), -702);
    }
    EXPECT_EQ(service.calls, 0u);
}

TEST_F(PacketPath, ForgetsADestroyedConnectionAndGivesAResentCreateTheSameOne) {
    // The same peer creates again, as a client does when the first answer was lost.
    Bytes again = send(kPeer, serverkit::ncpHeader(0x1111, 0, 0xFFFF));
    EXPECT_EQ(again[3] | again[5] << 8, connection);
    Bytes bye = send(kPeer, serverkit::ncpHeader(0x5555, sequence++, connection));
    EXPECT_EQ(bye[6], 0);
    EXPECT_EQ(send(kPeer, fragment(0xFFFFFFFF, message()))[6], 0xFF);
    EXPECT_EQ(service.calls, 0u);
}

// Several connections on one handler with a budget of its own for unfinished messages.
class Crowd : public ::testing::Test {
public:
    EchoService service;
    // The last argument is the budget in bytes that the first test below fills.
    dsserver::wire::PacketHandler handler{0, 1, service, 3000};
    Clock::time_point now = Clock::now();

    struct Station {
        dsserver::wire::Peer peer;
        std::uint16_t connection = 0;
        std::uint8_t sequence = 1;
        // Holds the handle from the latest reply, so successive packets continue one message
        // without the test passing handles along.
        std::uint32_t handle = 0xFFFFFFFF;
    };
    Bytes send(const dsserver::wire::Peer& from, const Bytes& datagram) {
        Bytes out(dsserver::wire::kMaxReplyDatagram);
        out.resize(handler.handle(from, datagram, out, now));
        return out;
    }
    // A create; the answer's completion code, and the station's number when it got one.
    std::uint8_t connect(Station& s) {
        Bytes reply = send(s.peer, serverkit::ncpHeader(0x1111, 0, 0xFFFF));
        s.connection = static_cast<std::uint16_t>(reply[3] | reply[5] << 8);
        return reply[6];
    }
    // One request packet: the first of a message when the station has no handle. The completion code.
    std::uint8_t packet(Station& s, const Bytes& data) {
        Bytes d = serverkit::ncpHeader(0x2222, s.sequence++, s.connection);
        d.insert(d.end(), {104, 2});
        le32(d, s.handle);
        d.insert(d.end(), data.begin(), data.end());
        Bytes reply = send(s.peer, d);
        // A reply too short to hold a handle, such as a bare refusal, leaves the station's handle
        // as it was.
        if (reply.size() >= 16) s.handle = reply[12] | reply[13] << 8 | reply[14] << 16 | std::uint32_t(reply[15]) << 24;
        // 0xEE stands for no reply; no test here expects it as a code.
        return reply.size() >= 8 ? reply[6] : 0xEE;
    }
};

TEST_F(Crowd, UnfinishedMessagesShareOneBudgetAndTheOldestMakesRoom) {
    std::vector<Station> s(3);
    // Each message is 1220 bytes, cut into 517, 517 and 186. Two fit in the budget of 3000 and
    // three, at 3660, do not. The three heads come to only 1551, so the expected eviction depends
    // on counting a message at its announced size from its first packet.
    Bytes m = message(57, 1200), head(m.begin(), m.begin() + 517), middle(m.begin() + 517, m.begin() + 1034),
          last(m.begin() + 1034, m.end());
    for (unsigned i = 0; i < s.size(); ++i) {
        s[i].peer = {0x7F000001, static_cast<std::uint16_t>(4000 + i)};
        ASSERT_EQ(connect(s[i]), 0);
        ASSERT_EQ(packet(s[i], head), 0);
        // Gives each message its own age, so that the first station's is clearly the oldest.
        now += std::chrono::milliseconds(10);
    }
    EXPECT_LE(handler.assemblingBytes(), 3000u);
    // The evicted message's handle is now answered like one that was never given.
    EXPECT_EQ(packet(s[0], middle), 0xFE) << "the oldest made room";
    for (unsigned i = 1; i < s.size(); ++i) {
        EXPECT_EQ(packet(s[i], middle), 0);
        EXPECT_EQ(packet(s[i], last), 0);
    }
    EXPECT_EQ(service.calls, 2u);
    EXPECT_EQ(handler.assemblingBytes(), 0u);
    EXPECT_EQ(handler.counters().assemblyEvicted, 1u);
}

TEST_F(Crowd, AConnectionThatCarriedNothingLastsItsShortIdleLimitAndOneThatCarriedARequestStays) {
    Station idle{{0x7F000001, 4000}}, used{{0x7F000001, 4001}};
    ASSERT_EQ(connect(idle), 0);
    ASSERT_EQ(connect(used), 0);
    ASSERT_EQ(packet(used, message()), 0);
    // Both connections were created at the same moment, so the request that one of them carried is
    // all that sets them apart.
    now += dsserver::wire::ConnectionTable::kFreshIdleLimit + std::chrono::seconds(1);
    used.handle = idle.handle = 0xFFFFFFFF;
    EXPECT_EQ(packet(idle, message()), 0xFF);
    EXPECT_EQ(packet(used, message()), 0);
}

TEST_F(Crowd, ConnectionNumbersAreDrawnAtRandomSoThatAForgedSourceCannotGoOnToUseOne) {
    std::vector<std::uint16_t> numbers;
    for (std::uint16_t port = 4000; port < 4008; ++port) {
        // Each station needs its own port, because a repeated create from one peer gets the same
        // number back.
        Station s{{0x7F000001, port}};
        ASSERT_EQ(connect(s), 0);
        numbers.push_back(s.connection);
    }
    std::vector<std::uint16_t> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    // Eight different numbers in a row, such as 5 to 12, span exactly 7, so a larger span rules
    // out a plain count.
    EXPECT_GT(sorted.back() - sorted.front(), 7) << "eight numbers in a row";
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a number handed out twice";
}

TEST(ConnectionTable, HandsOutEveryNumberOnceUntilItIsGivenBack) {
    dsserver::wire::ConnectionTable table(3, 64);
    const Clock::time_point now = Clock::now();
    std::set<std::uint16_t> held;
    // Creates connections until the table is full. A failed ASSERT in here leaves only the lambda,
    // not the test.
    auto fill = [&](std::uint32_t address) {
        for (std::uint16_t port = 1; table.size() < table.capacity(); ++port) {
            // Spreads the peers over 64 addresses to stay clear of the limit for each address.
            auto* c = table.create({address + port % 64, port}, now);
            ASSERT_NE(c, nullptr);
            // A connection marked used is not given up for a newcomer, so the table can only fill
            // from free numbers.
            table.markUsed(*c);
            EXPECT_TRUE(held.insert(c->number).second) << c->number << " handed out twice";
            // With the table built from 3 and 64, the numbers it may hand out are 4, 68, 132 and
            // so on.
            EXPECT_EQ((c->number - 1 - 3) % 64, 0);
        }
    };
    fill(0x0A000000);
    for (auto it = held.begin(); it != held.end();) {  // every other one given back
        table.destroy(*it);
        it = held.erase(it);
        if (it != held.end()) ++it;
    }
    // A different address range makes these new peers, so none is answered with a connection it
    // already holds.
    fill(0x0B000000);
    EXPECT_EQ(held.size(), table.capacity());
    EXPECT_EQ(table.create({0x0C000000, 1}, now), nullptr) << "every number carries requests";
}

TEST_F(Crowd, OneAddressHoldsItsLimitOfConnectionsGivingUpItsOldestUnusedOne) {
    constexpr std::size_t kLimit = dsserver::wire::ConnectionTable::kPerAddressLimit;
    std::vector<Station> s(kLimit + 1);
    for (std::size_t i = 0; i < kLimit; ++i) {
        s[i].peer = {0x7F000001, static_cast<std::uint16_t>(4000 + i)};
        ASSERT_EQ(connect(s[i]), 0);
        // Station 0 alone sends no request, which makes it the one connection that may be given
        // up.
        if (i != 0) {
            ASSERT_EQ(packet(s[i], message()), 0);
        }
    }
    s[kLimit].peer = {0x7F000001, static_cast<std::uint16_t>(4000 + kLimit)};
    EXPECT_EQ(connect(s[kLimit]), 0);
    EXPECT_EQ(packet(s[0], message()), 0xFF) << "the unused one gave way";
    // This request also marks the newcomer as used; without it, the next create would displace it
    // rather than be refused.
    EXPECT_EQ(packet(s[kLimit], message()), 0);
    Station more{{0x7F000001, 9999}}, elsewhere{{0x7F000002, 4000}};
    EXPECT_EQ(connect(more), 0xF9) << "every connection of the address carried a request";
    EXPECT_EQ(connect(elsewhere), 0);
}

}  // namespace
