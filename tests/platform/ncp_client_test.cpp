// The requester's side of one NCP exchange: what it takes as the answer to a request. Only a reply to
// the request's own sequence number on the request's own connection is the answer; a server never
// hands out connection number 0 or FFFFh.
#include <gtest/gtest.h>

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

    bool send(const rq::IpxAddress&, std::span<const uint8_t> datagram) override {
        ++sent;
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
