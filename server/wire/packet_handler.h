// The server's packet path: one datagram in, at most one reply datagram out, written into the caller's
// buffer. Bad datagrams cost a counter and no reply, or the documented NCP code when the sender must
// know (an unknown connection, a fragment out of turn); they never run a verb or change state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/wire/bytes.h"
#include "server/wire/connections.h"
#include "server/wire/ncp.h"

namespace dsserver::wire {

inline constexpr std::size_t kMaxReplyDatagram = 8 + 8 + kMaxPacketData;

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
};

struct WireCounters {
    std::uint64_t datagrams = 0, replies = 0, messages = 0;
    std::uint64_t tooShort = 0, unknownType = 0, unknownConnection = 0, staleSequence = 0;
    std::uint64_t resent = 0, fragmentErrors = 0, badFunction = 0;
};

class PacketHandler {
public:
    PacketHandler(unsigned worker, unsigned workers, MessageService& service);

    // Returns the reply's length in out (at least kMaxReplyDatagram bytes), 0 when nothing is sent.
    std::size_t handle(const Peer& from, std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                       Clock::time_point now);

    const WireCounters& counters() const { return counters_; }
    ConnectionTable& connections() { return connections_; }

private:
    std::size_t create(const Peer& from, const NcpRequest& r, std::span<std::uint8_t> out, Clock::time_point now);
    std::size_t request(Connection& c, const NcpRequest& r, std::span<std::uint8_t> out, Clock::time_point now);
    std::size_t runMessage(Connection& c, Bytes& packet, Clock::time_point now);
    std::uint32_t nextHandle();

    MessageService& service_;
    ConnectionTable connections_;
    WireCounters counters_;
    std::uint32_t handleCounter_;
    Bytes packet_;
};

}  // namespace dsserver::wire
