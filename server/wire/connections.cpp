#include "server/wire/connections.h"

#include <array>

#include "server/crypto/openssl.h"

namespace dsserver::wire {

std::string Peer::text() const {
    return std::to_string(ipv4 >> 24) + "." + std::to_string(ipv4 >> 16 & 0xFF) + "." + std::to_string(ipv4 >> 8 & 0xFF) +
           "." + std::to_string(ipv4 & 0xFF) + ":" + std::to_string(port);
}

ConnectionTable::ConnectionTable(unsigned worker, unsigned workers)
    : worker_(worker), workers_(workers == 0 ? 1 : workers), capacity_((0xFFFEu - 1 - worker) / workers_ + 1) {}

// A k drawn at random among the free ones: a sender that forges its source never sees the answer,
// so it cannot go on to use the connection it made. The free ones are those given back and those
// never handed out, drawn from as a shuffle that is made only as far as it is used.
std::optional<std::size_t> ConnectionTable::drawFree() {
    const std::size_t count = givenBack_.size() + (capacity_ - neverUsed_);
    if (count == 0) return std::nullopt;
    std::array<std::uint8_t, 4> draw{};
    std::size_t pick = crypto::nonceBytes(draw) ? (std::size_t(draw[0]) | std::size_t(draw[1]) << 8 |
                                                    std::size_t(draw[2]) << 16 | std::size_t(draw[3]) << 24) % count
                                                 : 0;
    if (pick < givenBack_.size()) {
        std::size_t k = givenBack_[pick];
        givenBack_[pick] = givenBack_.back();
        givenBack_.pop_back();
        return k;
    }
    // Positions neverUsed_ and on hold the never used k, each its own unless moved there.
    const auto at = [this](std::size_t position) {
        auto it = moved_.find(static_cast<std::uint16_t>(position));
        return it == moved_.end() ? position : std::size_t(it->second);
    };
    const std::size_t position = neverUsed_ + (pick - givenBack_.size()), k = at(position);
    if (position != neverUsed_) moved_[static_cast<std::uint16_t>(position)] = static_cast<std::uint16_t>(at(neverUsed_));
    moved_.erase(static_cast<std::uint16_t>(neverUsed_));
    ++neverUsed_;
    return k;
}

Connection* ConnectionTable::create(const Peer& peer, Clock::time_point now) {
    if (Connection* old = findByPeer(peer)) destroy(old->number);
    if (!makeRoomFor(peer.ipv4)) {
        ++counters_.addressLimited;
        return nullptr;
    }
    if (connections_.size() >= capacity_ && !makeRoom(now)) {
        ++counters_.tableFull;
        return nullptr;
    }
    auto k = drawFree();
    if (!k) return nullptr;
    std::uint16_t number = numberFor(*k);
    Connection& c = connections_[number];
    c.number = number;
    c.peer = peer;
    c.lastActive = now;
    byPeer_[peer.key()] = number;
    Address& a = byAddress_[peer.ipv4];
    ++a.connections;
    c.freshAt = fresh_.insert(fresh_.end(), number);
    c.freshFromAddress = a.fresh.insert(a.fresh.end(), number);
    return &c;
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
    Connection& c = it->second;
    if (closed) closed(c);
    forgetFresh(c);
    auto a = byAddress_.find(c.peer.ipv4);
    if (a != byAddress_.end() && --a->second.connections == 0) byAddress_.erase(a);
    byPeer_.erase(c.peer.key());
    givenBack_.push_back(static_cast<std::uint16_t>((number - 1 - worker_) / workers_));
    connections_.erase(it);
}

void ConnectionTable::markUsed(Connection& c) { forgetFresh(c); }

void ConnectionTable::refresh(Connection& c, Clock::time_point now) {
    c.lastActive = now;
    if (!c.fresh) return;
    fresh_.splice(fresh_.end(), fresh_, c.freshAt);
    Address& a = byAddress_[c.peer.ipv4];
    a.fresh.splice(a.fresh.end(), a.fresh, c.freshFromAddress);
}

void ConnectionTable::forgetFresh(Connection& c) {
    if (!c.fresh) return;
    c.fresh = false;
    fresh_.erase(c.freshAt);
    auto a = byAddress_.find(c.peer.ipv4);
    if (a != byAddress_.end()) a->second.fresh.erase(c.freshFromAddress);
}

void ConnectionTable::expireFresh(Clock::time_point now) {
    while (!fresh_.empty()) {
        Connection* c = find(fresh_.front());
        if (c == nullptr || now - c->lastActive < kFreshIdleLimit) return;
        ++counters_.freshExpired;
        destroy(c->number);
    }
}

// An address at its limit gives up its own oldest connection that has carried no request.
bool ConnectionTable::makeRoomFor(std::uint32_t ipv4) {
    auto a = byAddress_.find(ipv4);
    if (a == byAddress_.end() || a->second.connections < kPerAddressLimit) return true;
    if (a->second.fresh.empty()) return false;
    ++counters_.freshEvicted;
    destroy(a->second.fresh.front());
    return true;
}

// A full table drops the oldest connection that has carried no request, else the least recently
// active one when it has been idle past the limit.
bool ConnectionTable::makeRoom(Clock::time_point now) {
    if (!fresh_.empty()) {
        ++counters_.freshEvicted;
        destroy(fresh_.front());
        return true;
    }
    if (evictIdle(now) == nullptr) return false;
    ++counters_.idleEvicted;
    return true;
}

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
