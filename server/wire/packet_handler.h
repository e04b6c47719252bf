// The server's packet path: one datagram in, at most one reply datagram out, written into the caller's
// buffer. Bad datagrams cost a counter and no reply, or the documented NCP code when the sender must
// know (an unknown connection, a fragment out of turn); they never run a verb or change state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <utility>

#include "server/wire/bytes.h"
#include "server/wire/connections.h"
#include "server/wire/ncp.h"

namespace dsserver::wire {

inline constexpr std::size_t kMaxReplyDatagram = 8 + 8 + kMaxPacketData;
// What the messages being assembled may hold together, over all workers.
inline constexpr std::size_t kAssemblyBudget = 16u << 20;

// A whole directory request, as the verbs see it.
struct DirectoryCall {
    std::uint16_t connection = 0;
    Peer peer;
    std::uint32_t verb = 0;
    std::span<const std::uint8_t> data;  // the verb's request data
};

class MessageService {
public:
    virtual ~MessageService() = default;
    // The reply message (completion code, then the verb's reply data) to one request message.
    virtual Bytes run(const DirectoryCall& call, Clock::time_point now) = 0;
    virtual void connectionClosed(std::uint16_t connection) = 0;
    // The most verb data a request of the verb can need.
    virtual std::size_t largestRequest(std::uint32_t /*verb*/) const { return kMaxVerbData; }
    // The bounds of the requests one receive handed over together: every one of them had arrived
    // before the first was run, so what any of them must see was there by then too.
    virtual void batchBegins() {}
    virtual void batchEnds() {}
};

struct WireCounters {
    std::uint64_t datagrams = 0, replies = 0, messages = 0, resent = 0;
    // Dropped without an answer.
    std::uint64_t tooShort = 0, unknownType = 0, staleSequence = 0;
    std::uint64_t truncated = 0, portZero = 0, receiveErrors = 0, sendFailures = 0;  // the socket loop's
    // Refused with an NCP code.
    std::uint64_t unknownConnection = 0, badFunction = 0, fragmentErrors = 0, tooLarge = 0, expired = 0,
                  noConnectionLeft = 0;
    // Room made: messages dropped for the budget, connections dropped.
    std::uint64_t assemblyEvicted = 0;
    TableCounters table;
};
void add(WireCounters& total, const WireCounters& c);

class PacketHandler {
public:
    PacketHandler(unsigned worker, unsigned workers, MessageService& service);
    // The same with a budget of its own for the messages being assembled.
    PacketHandler(unsigned worker, unsigned workers, MessageService& service, std::size_t assemblyBudget);

    // Returns the reply's length in out (at least kMaxReplyDatagram bytes), 0 when nothing is sent.
    std::size_t handle(const Peer& from, std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                       Clock::time_point now);
    // Drops what has outlived its limit: unfinished messages and connections that never carried a
    // request. handle() calls it; an idle loop calls it too.
    void sweep(Clock::time_point now);

    WireCounters counters() const;
    ConnectionTable& connections() { return connections_; }
    std::size_t assemblingBytes() const { return assemblingBytes_; }

private:
    std::size_t create(const Peer& from, const NcpRequest& r, std::span<std::uint8_t> out, Clock::time_point now);
    std::size_t request(Connection& c, const NcpRequest& r, std::span<std::uint8_t> out, Clock::time_point now);
    std::size_t runMessage(Connection& c, Bytes& packet, Clock::time_point now);
    std::uint32_t nextHandle();
    // Keeps the account of the messages being assembled after a packet changed c's message.
    struct Held {
        bool receiving;
        Clock::time_point started;
        std::size_t bytes;
    };
    static Held held(const Connection& c);
    void account(const Connection& c, const Held& before);
    void keepWithinBudget(std::uint16_t keep);
    void abandon(Connection& c);

    MessageService& service_;
    ConnectionTable connections_;
    WireCounters counters_;
    std::uint32_t handleCounter_;
    Bytes packet_;
    RequestLimit limit_;
    std::size_t budget_;
    std::size_t assemblingBytes_ = 0;
    std::set<std::pair<Clock::time_point, std::uint16_t>> assembling_;  // oldest first
    Clock::time_point lastSweep_{};
};

}  // namespace dsserver::wire
