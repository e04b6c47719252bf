// One worker's service connections: numbers that no other worker hands out, the peer that made each,
// its sequence number and the last reply (sent again when the same sequence number arrives twice),
// and the directory message under way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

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
};

class ConnectionTable {
public:
    // Numbers are 1 + worker + workers * k: workers never collide, and none is 0 or FFFFh.
    ConnectionTable(unsigned worker, unsigned workers);

    // A new connection for the peer, replacing one it had; null when every number is taken by a
    // connection active within the idle limit.
    Connection* create(const Peer& peer, Clock::time_point now);
    Connection* find(std::uint16_t number);
    Connection* findByPeer(const Peer& peer);
    void destroy(std::uint16_t number);
    std::size_t size() const { return connections_.size(); }

    // Told of every connection that goes, by destroy, replacement or eviction.
    std::function<void(std::uint16_t)> closed;

    static constexpr auto kIdleLimit = std::chrono::minutes(10);

private:
    std::uint16_t numberFor(std::size_t k) const { return static_cast<std::uint16_t>(1 + worker_ + workers_ * k); }
    Connection* evictIdle(Clock::time_point now);

    unsigned worker_, workers_;
    std::size_t capacity_;
    std::size_t next_ = 0;
    std::unordered_map<std::uint16_t, Connection> connections_;
    std::unordered_map<std::uint64_t, std::uint16_t> byPeer_;
};

}  // namespace dsserver::wire
