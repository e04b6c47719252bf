// The requester's side of one NCP exchange: what it takes as the answer to a request. Only a reply to
// the request's own sequence number on the request's own connection is the answer; a server never
// hands out connection number 0 or FFFFh.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/transport.h"

namespace {

namespace ncp = platform::ncp;
namespace rq = platform::requester;
using rq::Datagram;

constexpr uint16_t kConnection = 0x0005;
constexpr uint8_t kFunction = 23;

// Answers each packet sent with what the script gives for it; an exhausted script answers nothing.
class ScriptedTransport final : public rq::Transport {
public:
    using Answer = std::function<std::vector<Datagram>(const ncp::RequestHeader&)>;
    std::deque<Answer> script;
    int sent = 0;
    std::vector<Datagram> packets;  // every datagram sent, in order

    bool send(const rq::IpxAddress&, std::span<const uint8_t> datagram) override {
        ++sent;
        packets.emplace_back(datagram.begin(), datagram.end());
        auto h = ncp::decodeRequestHeader(datagram);
        if (!h || script.empty()) return true;
        for (auto& d : script.front()(*h)) pending_.push_back(std::move(d));
        script.pop_front();
        return true;
    }
    std::optional<Datagram> receive(const rq::IpxAddress&, rq::Deadline) override {
        if (pending_.empty()) return std::nullopt;
        Datagram d = std::move(pending_.front());
        pending_.pop_front();
        return d;
    }

private:
    std::deque<Datagram> pending_;
};

Datagram reply(const ncp::RequestHeader& h, std::vector<uint8_t> data, int sequenceDelta = 0,
               uint16_t connection = 0xFFFF, uint16_t type = ncp::kReply) {
    uint16_t conn = connection == 0xFFFF ? h.connection : connection;
    return ncp::encodeReply({type, static_cast<uint8_t>(h.sequence + sequenceDelta), conn, h.task, 0, 0}, data);
}

const std::vector<uint8_t> kAnswer = {0xA1, 0xA2};
const std::vector<uint8_t> kWrong = {0xEE};

struct Stray {
    const char* why;
    std::function<std::vector<Datagram>(const ncp::RequestHeader&)> before;  // sent ahead of the answer
};
void PrintTo(const Stray& c, std::ostream* os) { *os << c.why; }

class NotTheAnswer : public ::testing::TestWithParam<Stray> {};

// The stray comes first, the answer after it: the answer is what the request gets.
TEST_P(NotTheAnswer, IsPassedOver) {
    ScriptedTransport t;
    t.script.push_back([&](const ncp::RequestHeader& h) {
        std::vector<Datagram> out = GetParam().before(h);
        out.push_back(reply(h, kAnswer));
        return out;
    });
    rq::Connection c;
    c.ncpConnection = kConnection;
    c.sequence = 3;
    rq::NcpResult r = rq::ncpRequest(t, c, kFunction, std::vector<uint8_t>{1});
    EXPECT_EQ(r.completion, 0) << GetParam().why;
    EXPECT_EQ(r.data, kAnswer) << GetParam().why;
    EXPECT_EQ(t.sent, 1) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotTheAnswer,
    ::testing::Values(
        Stray{"another connection's reply to the same sequence number",
              [](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kWrong, 0, 0x0006)}; }},
        Stray{"the connection's low byte right, its high byte another's",
              [](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kWrong, 0, 0x0105)}; }},
        Stray{"a reply to the sequence number before",
              [](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kWrong, -1)}; }},
        Stray{"a reply shorter than its header",
              [](const ncp::RequestHeader& h) {
                  Datagram d = reply(h, {});
                  d.resize(ncp::kReplyHeaderSize - 1);
                  return std::vector<Datagram>{d, Datagram{0x33}};
              }},
        Stray{"a request, not a reply", [](const ncp::RequestHeader& h) {
                  return std::vector<Datagram>{reply(h, kWrong, 0, 0xFFFF, ncp::kRequest)};
              }},
        Stray{"a busy notice for another connection", [](const ncp::RequestHeader& h) {
                  return std::vector<Datagram>{reply(h, {}, 0, 0x0006, ncp::kBusy)};
              }},
        Stray{"a busy notice for this request", [](const ncp::RequestHeader& h) {
                  return std::vector<Datagram>{reply(h, {}, 0, 0xFFFF, ncp::kBusy)};
              }}));

TEST(NcpExchange, ADuplicatedReplyIsNotTheNextRequestsAnswer) {
    ScriptedTransport t;
    t.script.push_back([](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kWrong), reply(h, kWrong)}; });
    t.script.push_back([](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kAnswer)}; });
    rq::Connection c;
    c.ncpConnection = kConnection;
    c.sequence = 3;
    EXPECT_EQ(rq::ncpRequest(t, c, kFunction, {}).data, kWrong);
    EXPECT_EQ(rq::ncpRequest(t, c, kFunction, {}).data, kAnswer) << "the copy of the last reply was taken";
}

TEST(NcpExchange, OnlyStraysMeansNoAnswer) {
    ScriptedTransport t;
    for (int i = 0; i < rq::kTransmissions; ++i)
        t.script.push_back([](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kWrong, 0, 0x0006)}; });
    rq::Connection c;
    c.ncpConnection = kConnection;
    rq::NcpResult r = rq::ncpRequest(t, c, kFunction, {});
    EXPECT_EQ(r.completion, ncp::kNoAnswer);
    EXPECT_EQ(t.sent, rq::kTransmissions) << "sent again after each try";
}

// A lost request and a lost reply look alike: the same packet goes again, byte for byte, so that a
// server that ran the request answers the second copy from its reply cache.
TEST(NcpExchange, ALostRequestOrReplyIsSentAgainUnderTheSameSequenceNumber) {
    ScriptedTransport t;
    t.script.push_back([](const ncp::RequestHeader&) { return std::vector<Datagram>{}; });
    t.script.push_back([](const ncp::RequestHeader&) { return std::vector<Datagram>{}; });
    t.script.push_back([](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kAnswer)}; });
    rq::Connection c;
    c.ncpConnection = kConnection;
    c.sequence = 7;
    rq::NcpResult r = rq::ncpRequest(t, c, kFunction, std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(r.completion, 0);
    EXPECT_EQ(r.data, kAnswer);
    ASSERT_EQ(t.packets.size(), 3u);
    EXPECT_EQ(t.packets[1], t.packets[0]);
    EXPECT_EQ(t.packets[2], t.packets[0]);
    EXPECT_EQ(ncp::decodeRequestHeader(t.packets[0])->sequence, 7);
    EXPECT_EQ(c.sequence, 8) << "one request, one sequence number, however often it went";
}

TEST(NcpExchange, AServerBusyForEverIsGivenUpAfterItsTries) {
    ScriptedTransport t;
    for (int i = 0; i < rq::kTransmissions + rq::kBusyTriesAllowed + 8; ++i)
        t.script.push_back([](const ncp::RequestHeader& h) {
            return std::vector<Datagram>{reply(h, {}, 0, 0xFFFF, ncp::kBusy)};
        });
    rq::Connection c;
    c.ncpConnection = kConnection;
    EXPECT_EQ(rq::ncpRequest(t, c, kFunction, {}).completion, ncp::kNoAnswer);
    EXPECT_EQ(t.sent, rq::kBusyTriesAllowed + 1);
}

std::vector<Datagram> unknownConnection(const ncp::RequestHeader& h) {
    return {ncp::encodeReply({ncp::kReply, h.sequence, h.connection, h.task, 0xFF, ncp::kStatusBadConnection}, {})};
}

// The server's answer to a create request: connection 21h.
std::vector<Datagram> newConnection21(const ncp::RequestHeader& h) {
    return {ncp::encodeReply({ncp::kReply, h.sequence, 0x0021, h.task, 0, 0}, {})};
}

// The server no longer knows the connection the requester kept (it was started again, or the program
// that made the connection has ended and the server knew it by that program's socket).
TEST(NcpExchange, AConnectionTheServerNoLongerKnowsIsMadeAgainOnceAndTheRequestSentOnIt) {
    ScriptedTransport t;
    t.script.push_back(unknownConnection);
    t.script.push_back(newConnection21);
    t.script.push_back([](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kAnswer)}; });
    rq::Connection c;
    c.ncpConnection = kConnection;
    c.sequence = 40;
    rq::NcpResult r = rq::ncpRequest(t, c, kFunction, std::vector<uint8_t>{9});
    EXPECT_EQ(r.completion, 0);
    EXPECT_EQ(r.data, kAnswer);
    ASSERT_EQ(t.packets.size(), 3u);
    EXPECT_EQ(ncp::decodeRequestHeader(t.packets[1])->type, ncp::kCreateConnection);
    auto again = ncp::decodeRequestHeader(t.packets[2]);
    EXPECT_EQ(again->connection, 0x0021);
    EXPECT_EQ(again->sequence, 1);
    EXPECT_EQ(std::vector<uint8_t>(t.packets[2].begin() + ncp::kRequestHeaderSize, t.packets[2].end()),
              std::vector<uint8_t>(t.packets[0].begin() + ncp::kRequestHeaderSize, t.packets[0].end()))
        << "the same function and data";
    EXPECT_EQ(c.ncpConnection, 0x0021);
    EXPECT_EQ(c.sequence, 2);
}

TEST(NcpExchange, AServerThatForgetsTheNewConnectionTooIsAnsweredWithItsRefusal) {
    ScriptedTransport t;
    t.script.push_back(unknownConnection);
    t.script.push_back(newConnection21);
    t.script.push_back(unknownConnection);
    rq::Connection c;
    c.ncpConnection = kConnection;
    EXPECT_EQ(rq::ncpRequest(t, c, kFunction, {}).completion, 0xFF);
    EXPECT_EQ(t.sent, 3) << "no loop of new connections";
}

// The server forgets the connection while a request is out: it answered on it in this program, tries of
// this request went unanswered, then it says it knows no such connection. It may have run the request
// before it went (a change stored, its reply lost with the server), so sending it again on a new
// connection would turn that unknown outcome into a refusal that is not true. Before any answer on the
// connection, or at the first try, nothing can have run, and the request goes again on a new one.
struct Forgotten {
    const char* why;
    bool answeredHere;
    int lostTries;
    bool sentAgain;
};
void PrintTo(const Forgotten& c, std::ostream* os) { *os << c.why; }
class ForgottenConnection : public ::testing::TestWithParam<Forgotten> {};

TEST_P(ForgottenConnection, IsMadeAgainOnlyWhileTheRequestCannotHaveRun) {
    const Forgotten& f = GetParam();
    ScriptedTransport t;
    for (int i = 0; i < f.lostTries; ++i) t.script.push_back([](const ncp::RequestHeader&) { return std::vector<Datagram>{}; });
    t.script.push_back(unknownConnection);
    t.script.push_back(newConnection21);
    t.script.push_back([](const ncp::RequestHeader& h) { return std::vector<Datagram>{reply(h, kAnswer)}; });
    rq::Connection c;
    c.ncpConnection = kConnection;
    c.answeredHere = f.answeredHere;
    rq::NcpResult r = rq::ncpRequest(t, c, kFunction, std::vector<uint8_t>{9});
    EXPECT_EQ(r.completion, f.sentAgain ? 0 : ncp::kNoAnswer) << f.why;
    EXPECT_EQ(t.sent, f.lostTries + (f.sentAgain ? 3 : 1)) << f.why;
    EXPECT_EQ(c.ncpConnection, f.sentAgain ? 0x0021 : 0) << f.why << ": a forgotten connection is made anew next time";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgottenConnection,
    ::testing::Values(Forgotten{"remembered from an earlier program, first try", false, 0, true},
                      Forgotten{"remembered from an earlier program, after lost tries", false, 2, true},
                      Forgotten{"answered on here, forgotten before this request", true, 0, true},
                      Forgotten{"answered on here, forgotten while this request was out", true, 2, false}),
    [](const auto& info) { return std::string(info.index == 0 ? "EarlierFirstTry" : info.index == 1 ? "EarlierLostTries"
                                              : info.index == 2 ? "HereFirstTry" : "HereLostTries"); });

TEST(NcpExchange, TheProfilesTimingSetsTheTriesAndEachWait) {
    struct Timed final : rq::Transport {
        std::vector<std::chrono::steady_clock::duration> waits;
        std::chrono::steady_clock::time_point sentAt;
        bool send(const rq::IpxAddress&, std::span<const uint8_t>) override {
            sentAt = std::chrono::steady_clock::now();
            return true;
        }
        std::optional<Datagram> receive(const rq::IpxAddress&, rq::Deadline deadline) override {
            waits.push_back(deadline - sentAt);
            return std::nullopt;
        }
    } t;
    rq::Connection c;
    c.ncpConnection = kConnection;
    rq::NcpOptions options;
    options.timing = {.tryTimeoutMs = 10, .transmissions = 3};
    EXPECT_EQ(rq::ncpRequest(t, c, kFunction, {}, options).completion, ncp::kNoAnswer);
    ASSERT_EQ(t.waits.size(), 3u) << "three tries";
    for (auto w : t.waits) {
        EXPECT_GE(w, std::chrono::milliseconds(10));
        EXPECT_LT(w, std::chrono::milliseconds(rq::kRetransmitTimeoutMs)) << "not the default wait";
    }
}

TEST(NcpExchange, ANewConnectionThatCannotBeMadeIsNoAnswer) {
    ScriptedTransport t;
    t.script.push_back(unknownConnection);
    rq::Connection c;
    c.ncpConnection = kConnection;
    EXPECT_EQ(rq::ncpRequest(t, c, kFunction, {}).completion, ncp::kNoAnswer);
    EXPECT_EQ(t.sent, 1 + rq::kTransmissions) << "the create request, sent its kTransmissions times";
    EXPECT_EQ(c.ncpConnection, 0) << "the connection is no longer numbered";
}

struct HandedOut {
    uint16_t number;
    bool taken;
};
void PrintTo(const HandedOut& c, std::ostream* os) { *os << "connection " << std::hex << c.number; }
class ServiceConnection : public ::testing::TestWithParam<HandedOut> {};

TEST_P(ServiceConnection, TakesOnlyANumberAServerCanHandOut) {
    ScriptedTransport t;
    uint16_t number = GetParam().number;
    t.script.push_back([number](const ncp::RequestHeader& h) {
        return std::vector<Datagram>{ncp::encodeReply({ncp::kReply, h.sequence, number, h.task, 0, 0}, {})};
    });
    rq::Connection c;
    EXPECT_EQ(rq::createServiceConnection(t, c), GetParam().taken) << std::hex << number;
    EXPECT_EQ(c.ncpConnection, GetParam().taken ? number : 0) << std::hex << number;
}

INSTANTIATE_TEST_SUITE_P(Numbers, ServiceConnection,
                         ::testing::Values(HandedOut{0x0001, true}, HandedOut{0x0102, true}, HandedOut{0xFFFE, true},
                                           HandedOut{0x0000, false}, HandedOut{0xFFFF, false}));

}  // namespace
