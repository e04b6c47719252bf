#include "server/wire/connections.h"

namespace dsserver::wire {

std::string Peer::text() const {
    return std::to_string(ipv4 >> 24) + "." + std::to_string(ipv4 >> 16 & 0xFF) + "." + std::to_string(ipv4 >> 8 & 0xFF) +
           "." + std::to_string(ipv4 & 0xFF) + ":" + std::to_string(port);
}

ConnectionTable::ConnectionTable(unsigned worker, unsigned workers)
    : worker_(worker), workers_(workers == 0 ? 1 : workers), capacity_((0xFFFEu - 1 - worker) / workers_ + 1) {}

Connection* ConnectionTable::create(const Peer& peer, Clock::time_point now) {
    if (Connection* old = findByPeer(peer)) destroy(old->number);
    if (connections_.size() >= capacity_ && evictIdle(now) == nullptr) return nullptr;
    for (std::size_t tries = 0; tries < capacity_; ++tries) {
        std::uint16_t number = numberFor(next_);
        next_ = (next_ + 1) % capacity_;
        if (connections_.count(number) != 0) continue;
        Connection& c = connections_[number];
        c.number = number;
        c.peer = peer;
        c.lastActive = now;
        byPeer_[peer.key()] = number;
        return &c;
    }
    return nullptr;
}

Connection* ConnectionTable::find(std::uint16_t number) {
    auto it = connections_.find(number);
    return it == connections_.end() ? nullptr : &it->second;
}

Connection* ConnectionTable::findByPeer(const Peer& peer) {
    auto it = byPeer_.find(peer.key());
    return it == byPeer_.end() ? nullptr : find(it->second);
}

void ConnectionTable::destroy(std::uint16_t number) {
    auto it = connections_.find(number);
    if (it == connections_.end()) return;
    byPeer_.erase(it->second.peer.key());
    connections_.erase(it);
    if (closed) closed(number);
}

// The least recently active connection, when it has been idle past the limit, makes room.
Connection* ConnectionTable::evictIdle(Clock::time_point now) {
    Connection* oldest = nullptr;
    for (auto& [number, c] : connections_)
        if (oldest == nullptr || c.lastActive < oldest->lastActive) oldest = &c;
    if (oldest == nullptr || now - oldest->lastActive < kIdleLimit) return nullptr;
    Connection* freed = oldest;
    destroy(oldest->number);
    return freed;
}

}  // namespace dsserver::wire
