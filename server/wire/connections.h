// One worker's service connections: numbers that no other worker hands out, the peer that made each,
// its sequence number and the last reply (sent again when the same sequence number arrives twice),
// and the directory message under way.
//
// A connection that has carried no request yet costs its sender one datagram (a forged source will
// do), so it is cheap to drop: it lasts a short idle limit, a full table makes room by dropping the
// least recently made of them first, and one source address may hold only so many.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/wire/bytes.h"
#include "server/wire/fragments.h"

namespace dsserver::wire {

using Clock = std::chrono::steady_clock;

struct Peer {
    std::uint32_t ipv4 = 0;  // host order
    std::uint16_t port = 0;
    bool operator==(const Peer&) const = default;
    std::uint64_t key() const { return std::uint64_t(ipv4) << 16 | port; }
    std::string text() const;  // "a.b.c.d:port"
};

struct Connection {
    std::uint16_t number = 0;
    Peer peer;
    std::uint8_t lastSequence = 0;
    bool answered = false;  // lastReply holds the reply to lastSequence
    Bytes lastReply;
    Clock::time_point lastActive;
    MessageState message;
    bool fresh = true;  // has carried no request yet
    std::list<std::uint16_t>::iterator freshAt, freshFromAddress;
};

struct TableCounters {
    std::uint64_t freshExpired = 0, freshEvicted = 0, idleEvicted = 0, addressLimited = 0, tableFull = 0;
};

class ConnectionTable {
public:
    // Numbers are 1 + worker + workers * k, k drawn at random: workers never collide, and none is 0
    // or FFFFh.
    ConnectionTable(unsigned worker, unsigned workers);

    // A new connection for the peer, replacing one it had; null when every number is taken by a
    // connection that has carried requests and was active within the idle limit, or when the peer's
    // address holds its limit of connections that have.
    Connection* create(const Peer& peer, Clock::time_point now);
    Connection* find(std::uint16_t number);
    Connection* findByPeer(const Peer& peer);
    void destroy(std::uint16_t number);
    // The connection carries a request: it is no longer cheap to drop.
    void markUsed(Connection& c);
    // A create sent again for a connection that has carried nothing: it counts as made now.
    void refresh(Connection& c, Clock::time_point now);
    // Drops the connections that never carried a request and were made longer ago than the fresh limit.
    void expireFresh(Clock::time_point now);
    std::size_t size() const { return connections_.size(); }
    std::size_t capacity() const { return capacity_; }
    const TableCounters& counters() const { return counters_; }

    // Told of every connection that goes, by destroy, replacement or eviction, before it goes.
    std::function<void(Connection&)> closed;

    static constexpr auto kIdleLimit = std::chrono::minutes(10);
    static constexpr auto kFreshIdleLimit = std::chrono::seconds(30);
    static constexpr std::size_t kPerAddressLimit = 256;

private:
    std::uint16_t numberFor(std::size_t k) const { return static_cast<std::uint16_t>(1 + worker_ + workers_ * k); }
    std::optional<std::size_t> drawFree();
    bool makeRoom(Clock::time_point now);
    bool makeRoomFor(std::uint32_t ipv4);
    Connection* evictIdle(Clock::time_point now);
    void forgetFresh(Connection& c);

    unsigned worker_, workers_;
    std::size_t capacity_;
    std::vector<std::uint16_t> givenBack_;  // free numbers' k below neverUsed_
    std::size_t neverUsed_ = 0;             // positions from here on hold the k never handed out
    std::unordered_map<std::uint16_t, std::uint16_t> moved_;  // position -> k, where not its own
    std::unordered_map<std::uint16_t, Connection> connections_;
    std::unordered_map<std::uint64_t, std::uint16_t> byPeer_;
    std::list<std::uint16_t> fresh_;  // oldest first
    struct Address {
        std::size_t connections = 0;
        std::list<std::uint16_t> fresh;  // oldest first
    };
    std::unordered_map<std::uint32_t, Address> byAddress_;
    TableCounters counters_;
};

}  // namespace dsserver::wire
