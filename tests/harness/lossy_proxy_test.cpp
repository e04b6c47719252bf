// The lossy proxy on its own: rates over many datagrams, what duplication and reordering look like at
// the far end, exact passthrough when it is told to do nothing, total loss, one source per workstation,
// a repeatable seed, refused settings and the end of its lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "harness/udp_peer.h"
#include "support/lossy_proxy.h"

namespace {

using namespace std::chrono_literals;
using dstest::LossyProxy;
using dstest::ProxyCounters;
using dstest::ProxyDirection;
using dstest::ProxyFaults;
using dstest::ProxySettings;
using dstest::UdpPeer;
using dstest::UdpServer;

// A test that sends thousands of datagrams without a pause could overflow a socket buffer, and
// that loss would look like the proxy's own.
constexpr std::size_t kWindow = 100;  // datagrams in flight at once, well inside the socket buffers
constexpr auto kQuiet = 40ms;        // longer than any hold or delay the tests set
constexpr auto kSettle = 250ms;      // after the last window, so a slow round cannot leave a reply uncounted

// A function that returns a value cannot use ASSERT, so a failed start is recorded here with the
// proxy's reason and the null pointer is handed back.
std::unique_ptr<LossyProxy> startProxy(ProxySettings settings) {
    std::string error;
    auto proxy = LossyProxy::start(settings, error);
    EXPECT_NE(proxy, nullptr) << error;
    return proxy;
}

// Without further arguments this gives a proxy that does nothing to the traffic. Tests that need
// another limit, lifetime or recording change the returned settings before the start.
ProxySettings to(const UdpServer& server, ProxyFaults toServer = {}, ProxyFaults toStation = {}, uint64_t seed = 1) {
    ProxySettings s;
    s.server = server.endpoint();
    s.toServer = toServer;
    s.toStation = toStation;
    s.seed = seed;
    s.lifetime = 60s;
    return s;
}

// Sends datagrams 0 to count-1 through the proxy a window at a time and returns every reply.
std::vector<UdpPeer::Received> sendNumbered(UdpPeer& station, const LossyProxy& proxy, uint32_t count) {
    std::vector<UdpPeer::Received> replies;
    for (uint32_t n = 0; n < count; ++n) {
        EXPECT_TRUE(station.sendTo(proxy.listening(), dstest::numbered(n)));
        // The pause comes after every hundredth datagram and after the last. With 200 datagrams it
        // falls after number 99 with the short time and after number 199 with the long one. It
        // paces the sending even when the server never answers.
        if ((n + 1) % kWindow == 0 || n + 1 == count)
            for (auto& r : station.drain(n + 1 == count ? kSettle : kQuiet)) replies.push_back(std::move(r));
    }
    return replies;
}

// A direction that saw nothing gives 0 instead of a division by zero.
double share(uint64_t part, uint64_t whole) { return whole == 0 ? 0 : static_cast<double>(part) / static_cast<double>(whole); }

TEST(LossyProxy, RatesHoldOverManyDatagramsInBothDirections) {
    UdpServer server(true);
    // The members not named keep their defaults, so the way to the server has no delay, which the
    // last check of this test relies on.
    ProxyFaults up{.drop = 0.3, .duplicate = 0.05, .reorder = 0.1, .reorderHold = 5ms};
    ProxyFaults down{.drop = 0.2, .duplicate = 0.1, .reorder = 0.05, .delayMin = 0us, .delayMax = 2ms, .reorderHold = 5ms};
    auto proxy = startProxy(to(server, up, down, 42));
    UdpPeer station;
    constexpr uint32_t kCount = 4000;
    auto replies = sendNumbered(station, *proxy, kCount);

    ProxyCounters u = proxy->counters(ProxyDirection::kToServer);
    ProxyCounters d = proxy->counters(ProxyDirection::kToStation);
    EXPECT_EQ(u.received, kCount);
    // The counts are linked from hop to hop: what left the proxy reached the server, was answered
    // and came back to it. A datagram lost in a socket buffer would break one of these equalities.
    EXPECT_EQ(server.count(), u.sent) << "what the proxy sent is what the server got";
    EXPECT_EQ(d.received, u.sent) << "the server answered each";
    EXPECT_EQ(replies.size(), d.sent);
    // Loss is decided first and only the survivors can be duplicated. Of 4000 datagrams about 2800
    // survive the 0.3 loss, and 5 percent extra copies make about 2940 sent.
    EXPECT_EQ(u.sent, u.received - u.dropped + u.duplicated);
    EXPECT_EQ(d.sent, d.received - d.dropped + d.duplicated);
    EXPECT_EQ(u.refused + d.refused, 0u);

    // Binomial spreads over a few thousand datagrams are under 0.01; the bounds allow five of them.
    struct Rate {
        const char* what;
        double seen, wanted;
    } rates[] = {
        {"drop to server", share(u.dropped, u.received), 0.3},
        {"drop to station", share(d.dropped, d.received), 0.2},
        {"duplicate to server", share(u.duplicated, u.received - u.dropped), 0.05},
        {"duplicate to station", share(d.duplicated, d.received - d.dropped), 0.1},
        // A datagram is held only while none of its flow is, so the share is r / (1 + r).
        {"reorder to server", share(u.reordered, u.received - u.dropped), 0.1 / 1.1},
        {"reorder to station", share(d.reordered, d.received - d.dropped), 0.05 / 1.05},
        {"delayed to station", share(d.delayed, d.received - d.dropped), 1.0},
    };
    // The reorder rates of 0.1 and 0.05 are therefore expected as about 0.091 and 0.048.
    for (const Rate& r : rates) EXPECT_NEAR(r.seen, r.wanted, 0.04) << r.what;
    EXPECT_EQ(u.delayed, 0u) << "no delay was asked to the server";
}

TEST(LossyProxy, DuplicatesAndReorderingArriveAsSuch) {
    // This server does not answer, so what it received shows the effect of one direction alone.
    UdpServer server(false);
    auto proxy = startProxy(to(server, ProxyFaults{.duplicate = 0.1, .reorder = 0.1, .reorderHold = 5ms}));
    UdpPeer station;
    constexpr uint32_t kCount = 1000;
    // No replies are expected, so the result is ignored. The pauses inside still matter, as they
    // let held datagrams arrive before the server's list is read.
    sendNumbered(station, *proxy, kCount);

    std::set<uint32_t> seen;
    uint64_t duplicates = 0, late = 0;
    uint32_t highest = 0;
    for (auto& r : server.received()) {
        uint32_t n = dstest::numberOf(r.bytes);
        bool first = seen.insert(n).second;
        if (!first) ++duplicates;
        // Only a first arrival can be late; a second copy behind a higher number is just a
        // duplicate. For arrivals 0, 2, 1, 1 the first 1 is late, because 2 came before it, and
        // the second 1 counts as a duplicate.
        if (first && n < highest) ++late;
        highest = std::max(highest, n);
    }
    ProxyCounters u = proxy->counters(ProxyDirection::kToServer);
    EXPECT_EQ(seen.size(), kCount) << "without loss every datagram arrives";
    EXPECT_EQ(duplicates, u.duplicated);
    EXPECT_GT(late, 0u);
    // The two need not be equal. A datagram held at the end of a window has no successor to
    // overtake it, so it counts as reordered but still arrives in order.
    EXPECT_LE(late, u.reordered) << "only a held datagram comes after its successor";
}

TEST(LossyProxy, DelaysEachDatagramAtLeastItsLeast) {
    UdpServer server(true);
    auto proxy = startProxy(to(server, ProxyFaults{.delayMin = 15ms, .delayMax = 20ms}));
    UdpPeer station;
    for (uint32_t n = 0; n < 5; ++n) {
        // The time is taken before sending and covers the whole round trip, so a slow machine can
        // only lengthen it. For that reason the lower bound is checked and the upper one is not.
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(station.sendTo(proxy->listening(), dstest::numbered(n)));
        auto reply = station.receive(1000ms);
        ASSERT_TRUE(reply);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 15ms);
    }
}

TEST(LossyProxy, PassesEverythingExactlyWhenToldNothing) {
    UdpServer server(true);
    auto proxy = startProxy(to(server));
    UdpPeer station;
    // Empty, tiny, one NCP packet, past one Ethernet frame, and the largest datagram UDP carries.
    const std::size_t sizes[] = {0, 1, 100, 546, 1473, 8192, 65507};
    std::vector<std::vector<uint8_t>> sent;
    for (int round = 0; round < 40; ++round) {
        for (std::size_t size : sizes) {
            std::vector<uint8_t> bytes(size);
            // The pattern depends on the position, the round and the size, so bytes that are
            // shifted, or a datagram left over from the round before, would not compare equal.
            for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + round + size);
            ASSERT_TRUE(station.sendTo(proxy->listening(), bytes));
            auto reply = station.receive(1000ms);
            ASSERT_TRUE(reply) << "size " << size;
            EXPECT_EQ(reply->bytes, bytes);
            EXPECT_EQ(reply->from.port, proxy->listening().port) << "replies come from where the station sent";
            // The bytes are moved away only after the last comparison that needs them.
            sent.push_back(std::move(bytes));
        }
    }
    std::vector<std::vector<uint8_t>> arrived;
    for (auto& r : server.received()) arrived.push_back(r.bytes);
    // One comparison of the full lists covers content, order, loss and duplication for all 40 * 7
    // = 280 datagrams.
    EXPECT_EQ(arrived, sent) << "in order, each once";
    for (ProxyDirection dir : {ProxyDirection::kToServer, ProxyDirection::kToStation}) {
        ProxyCounters c = proxy->counters(dir);
        EXPECT_EQ(c.received, sent.size());
        EXPECT_EQ(c.sent, sent.size());
        // The counters are unsigned, so a sum of zero is possible only if each of them is zero.
        EXPECT_EQ(c.dropped + c.duplicated + c.reordered + c.delayed + c.refused, 0u);
    }
}

TEST(LossyProxy, TotalLossLetsNothingThroughInTheLossyDirection) {
    for (ProxyDirection lossy : {ProxyDirection::kToServer, ProxyDirection::kToStation}) {
        UdpServer server(true);
        ProxyFaults all{.drop = 1.0};
        // The faults go to one direction and the other keeps the defaults, so the same body tests
        // both.
        auto proxy = startProxy(lossy == ProxyDirection::kToServer ? to(server, all) : to(server, {}, all));
        UdpPeer station;
        auto replies = sendNumbered(station, *proxy, 200);
        EXPECT_TRUE(replies.empty());
        ProxyCounters c = proxy->counters(lossy);
        EXPECT_EQ(c.received, 200u);
        EXPECT_EQ(c.dropped, 200u);
        EXPECT_EQ(c.sent, 0u);
        // Loss on the way to the server means that it sees nothing. Loss on the way back means
        // that it received and answered all 200, and the answers vanished.
        EXPECT_EQ(server.count(), lossy == ProxyDirection::kToServer ? 0u : 200u);
    }
}

// Loss by count: the third, sixth, ... datagram of the direction, whatever the seed; and the record of
// what went out is those that were forwarded, in order, each with its direction.
TEST(LossyProxy, LosesEveryNthDatagramAndRecordsWhatItForwarded) {
    UdpServer server(true);
    // The seed is arbitrary, since counting decides the loss here and no chance is involved.
    ProxySettings s = to(server, {.dropEvery = 3}, {}, 99);
    s.record = true;
    auto proxy = startProxy(s);
    UdpPeer station;
    std::vector<uint32_t> answered;
    // Numbering starts at 1 so that each number is also the datagram's place in the count, and the
    // lost ones are 3, 6 and 9.
    for (uint32_t n = 1; n <= 9; ++n) {
        ASSERT_TRUE(station.sendTo(proxy->listening(), dstest::numbered(n)));
        // Waiting for each answer before the next send fixes the order of the record. Where a loss
        // is expected only the short time is spent waiting.
        if (auto reply = station.receive(n % 3 == 0 ? kQuiet : 1000ms)) answered.push_back(dstest::numberOf(reply->bytes));
    }
    EXPECT_EQ(answered, (std::vector<uint32_t>{1, 2, 4, 5, 7, 8}));
    EXPECT_EQ(proxy->counters(ProxyDirection::kToServer).dropped, 3u);
    auto record = proxy->forwarded();
    // Six datagrams got through, and each is recorded once towards the server and once as its
    // answer.
    ASSERT_EQ(record.size(), 12u);
    for (std::size_t i = 0; i < record.size(); ++i) {
        EXPECT_EQ(record[i].direction, i % 2 == 0 ? ProxyDirection::kToServer : ProxyDirection::kToStation) << i;
        // Two neighbouring entries carry the same number: entries 4 and 5 both map to answered[2],
        // which is 4.
        EXPECT_EQ(dstest::numberOf(record[i].bytes), answered[i / 2]) << i;
        EXPECT_EQ(record[i].station.port, station.endpoint().port);
    }
}

TEST(LossyProxy, GivesEachWorkstationItsOwnSourceAndItsOwnReplies) {
    UdpServer server(true);
    auto proxy = startProxy(to(server));
    UdpPeer first, second;
    for (uint32_t n = 0; n < 10; ++n) {
        ASSERT_TRUE(first.sendTo(proxy->listening(), dstest::numbered(n)));
        // The second station's numbers start at 1000, so a reply that reached the wrong station
        // can be told by its number.
        ASSERT_TRUE(second.sendTo(proxy->listening(), dstest::numbered(1000 + n)));
    }
    auto a = first.drain(kQuiet), b = second.drain(kQuiet);
    ASSERT_EQ(a.size(), 10u);
    ASSERT_EQ(b.size(), 10u);
    for (auto& r : a) EXPECT_LT(dstest::numberOf(r.bytes), 1000u);
    for (auto& r : b) EXPECT_GE(dstest::numberOf(r.bytes), 1000u);
    std::set<uint16_t> sources;
    for (auto& r : server.received()) sources.insert(r.from.port);
    EXPECT_EQ(sources.size(), 2u);
    // The server sees two ports and neither belongs to a station, so the proxy sends from a source
    // of its own for each. That is how it can tell whose answer comes back.
    EXPECT_EQ(sources.count(first.endpoint().port) + sources.count(second.endpoint().port), 0u);
    EXPECT_EQ(proxy->flows(), 2u);
}

TEST(LossyProxy, RefusesWorkstationsPastItsLimit) {
    UdpServer server(true);
    ProxySettings s = to(server);
    s.maxFlows = 1;
    auto proxy = startProxy(s);
    UdpPeer first, second;
    ASSERT_TRUE(first.sendTo(proxy->listening(), dstest::numbered(1)));
    // Waiting for this reply makes sure that the first station holds the only place before the
    // second one tries.
    ASSERT_TRUE(first.receive(1000ms));
    ASSERT_TRUE(second.sendTo(proxy->listening(), dstest::numbered(2)));
    EXPECT_FALSE(second.receive(kQuiet));
    EXPECT_EQ(proxy->counters(ProxyDirection::kToServer).refused, 1u);
}

TEST(LossyProxy, RepeatsItsDecisionsForTheSameSeed) {
    // Each call builds a new server, proxy and station, so no state carries over and the seed is
    // the only thing that differs between runs.
    auto arrivals = [](uint64_t seed) {
        UdpServer server(false);
        auto proxy = startProxy(to(server, ProxyFaults{.drop = 0.3, .duplicate = 0.1, .reorder = 0.1, .reorderHold = 5ms},
                                   {}, seed));
        UdpPeer station;
        sendNumbered(station, *proxy, 500);
        std::vector<uint32_t> order;
        for (auto& r : server.received()) order.push_back(dstest::numberOf(r.bytes));
        return order;
    };
    auto once = arrivals(7);
    // The lists are compared in arrival order, so the choice of which datagrams to drop, copy or
    // hold must repeat, and so must its visible effect on their order.
    EXPECT_EQ(arrivals(7), once);
    EXPECT_NE(arrivals(8), once);
}

TEST(LossyProxy, StopsByItselfWhenItsLifetimeIsOver) {
    UdpServer server(true);
    ProxySettings s = to(server);
    s.lifetime = 200ms;
    auto proxy = startProxy(s);
    // Nothing in the test stops the proxy, so this call returns only once the lifetime has run
    // out.
    proxy->wait();
    EXPECT_FALSE(proxy->running());
    UdpPeer station;
    // Sending still succeeds, because UDP reports nothing about whether anyone is listening. The
    // silence and the server's count of zero are the real evidence.
    ASSERT_TRUE(station.sendTo(proxy->listening(), dstest::numbered(1)));
    EXPECT_FALSE(station.receive(kQuiet));
    EXPECT_EQ(server.count(), 0u);
}

TEST(LossyProxy, RefusesSettingsOutOfRange) {
    // Each change breaks one rule of otherwise valid settings. The rate that is no number needs
    // its own case, because it compares false with both bounds and would pass a test for being
    // below 0 or above 1.
    struct Case {
        const char* why;
        void (*change)(ProxySettings&);
    } cases[] = {
        {"listens beyond loopback", [](ProxySettings& s) { s.listen.ipv4 = 0; }},
        {"forwards beyond loopback", [](ProxySettings& s) { s.server.ipv4 = 0x0A000001; }},
        {"a server without a port", [](ProxySettings& s) { s.server.port = 0; }},
        {"a rate above 1", [](ProxySettings& s) { s.toServer.drop = 1.5; }},
        {"a negative rate", [](ProxySettings& s) { s.toStation.duplicate = -0.1; }},
        {"a rate that is no number", [](ProxySettings& s) { s.toStation.reorder = std::numeric_limits<double>::quiet_NaN(); }},
        {"a delay range upside down", [](ProxySettings& s) { s.toServer.delayMin = 20ms, s.toServer.delayMax = 10ms; }},
        {"a delay past ten seconds", [](ProxySettings& s) { s.toStation.delayMax = 11s; }},
        {"no lifetime", [](ProxySettings& s) { s.lifetime = 0ms; }},
        {"a lifetime past a day", [](ProxySettings& s) { s.lifetime = 25h; }},
        {"no workstation let through", [](ProxySettings& s) { s.maxFlows = 0; }},
    };
    for (const Case& c : cases) {
        ProxySettings s;
        // The port is set before the change, so that the settings are valid apart from the one
        // fault and the case without a port can clear it again.
        s.server.port = 9;
        c.change(s);
        std::string error;
        EXPECT_EQ(LossyProxy::start(s, error), nullptr) << c.why;
        // A refusal has to come with a reason as well as the null pointer.
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

}  // namespace
