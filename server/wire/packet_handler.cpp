/*
 * Takes one datagram through a worker: handle sweeps out what has expired, parses the header and
 * branches to create, destroy or request. A request is checked against the connection's sequence
 * number, fed to the fragment assembler and, once whole, run by the service; its reply is kept for
 * resending. Alongside, assembling_ and assemblingBytes_ mirror the requests being received. To
 * keep them true, a change to a message's state is bracketed by held() before and account() after.
 */
#include "server/wire/packet_handler.h"

#include <cstring>

#include "dscodes.h"

namespace dsserver::wire {
namespace {

// Returns the header's size, which is the offset where a body may follow.
std::size_t header(std::span<std::uint8_t> out, const NcpRequest& r, std::uint16_t connection, std::uint8_t completion,
                   std::uint8_t status = 0) {
    writeReplyHeader(out, r, connection, completion, status);
    return kReplyHeaderSize;
}

// The code is sign-extended to 32 bits, so -2 is sent as FE FF FF FF.
Bytes errorMessage(int16_t code) {
    Bytes m(4);
    put32(m.data(), static_cast<std::uint32_t>(static_cast<std::int32_t>(code)));
    return m;
}

constexpr auto kSweepInterval = std::chrono::milliseconds(250);

}  // namespace

// Adds each counter of c into t by pairing a pointer to the total with the value to add. A counter
// not listed here would be missing from the totals.
void add(WireCounters& t, const WireCounters& c) {
    for (auto [into, from] : {std::pair{&t.datagrams, c.datagrams}, {&t.replies, c.replies}, {&t.messages, c.messages},
                              {&t.resent, c.resent}, {&t.tooShort, c.tooShort}, {&t.unknownType, c.unknownType},
                              {&t.staleSequence, c.staleSequence}, {&t.truncated, c.truncated}, {&t.portZero, c.portZero},
                              {&t.receiveErrors, c.receiveErrors}, {&t.sendFailures, c.sendFailures},
                              {&t.unknownConnection, c.unknownConnection}, {&t.badFunction, c.badFunction},
                              {&t.fragmentErrors, c.fragmentErrors}, {&t.tooLarge, c.tooLarge}, {&t.expired, c.expired},
                              {&t.noConnectionLeft, c.noConnectionLeft}, {&t.assemblyEvicted, c.assemblyEvicted},
                              {&t.table.freshExpired, c.table.freshExpired}, {&t.table.freshEvicted, c.table.freshEvicted},
                              {&t.table.idleEvicted, c.table.idleEvicted}, {&t.table.addressLimited, c.table.addressLimited},
                              {&t.table.tableFull, c.table.tableFull}})
        *into += from;
}

// Splits the assembly budget evenly among the workers, counting zero workers as one.
PacketHandler::PacketHandler(unsigned worker, unsigned workers, MessageService& service)
    : PacketHandler(worker, workers, service, kAssemblyBudget / (workers == 0 ? 1 : workers)) {}

PacketHandler::PacketHandler(unsigned worker, unsigned workers, MessageService& service, std::size_t assemblyBudget)
    : service_(service),
      connections_(worker, workers),
      handleCounter_(0x01000000u * (worker + 1) + 0x2A5),
      limit_([this](std::uint32_t verb) { return service_.largestRequest(verb); }),
      budget_(assemblyBudget) {
    // The table calls this before it erases the connection, while the start time and number that
    // find its entry in assembling_ can still be read. Without it, the entry and its bytes would
    // outlast the connection.
    connections_.closed = [this](Connection& c) {
        abandon(c);
        service_.connectionClosed(c.number);
    };
}

WireCounters PacketHandler::counters() const {
    WireCounters c = counters_;
    c.table = connections_.counters();
    return c;
}

PacketHandler::Held PacketHandler::held(const Connection& c) {
    bool receiving = c.message.phase == MessageState::Phase::receiving;
    // Counts capacity, the memory the buffer really takes, rather than the bytes received. A reply
    // being sent counts as nothing.
    return {receiving, c.message.started, receiving ? c.message.message.capacity() : 0};
}

void PacketHandler::account(const Connection& c, const Held& before) {
    // The old entry is found by the earlier start time, since a new message on the same connection
    // may have replaced it.
    if (before.receiving) assembling_.erase({before.started, c.number});
    assemblingBytes_ -= before.bytes;
    Held now = held(c);
    if (now.receiving) assembling_.insert({now.started, c.number});
    assemblingBytes_ += now.bytes;
}

void PacketHandler::abandon(Connection& c) {
    Held before = held(c);
    // A reply being sent is left alone.
    if (!before.receiving) return;
    abandonRequest(c.message);
    account(c, before);
}

// The oldest messages under way make room, all but the one that just grew.
void PacketHandler::keepWithinBudget(std::uint16_t keep) {
    for (auto it = assembling_.begin(); assemblingBytes_ > budget_ && it != assembling_.end();) {
        std::uint16_t number = it->second;
        // Step on first: abandon erases this entry, which would leave the iterator invalid.
        ++it;
        // The message that just grew stays even if it alone is over the budget.
        Connection* c = number == keep ? nullptr : connections_.find(number);
        if (c == nullptr) continue;
        ++counters_.assemblyEvicted;
        abandon(*c);
    }
}

void PacketHandler::sweep(Clock::time_point now) {
    if (now - lastSweep_ < kSweepInterval) return;
    lastSweep_ = now;
    // Entries are ordered by start time, so the first one still in time ends the loop. abandon
    // removes the front entry, which moves the loop on.
    while (!assembling_.empty() && now - assembling_.begin()->first > kAssemblyLimit) {
        Connection* c = connections_.find(assembling_.begin()->second);
        if (c == nullptr) {
            assembling_.erase(assembling_.begin());
            continue;
        }
        ++counters_.expired;
        abandon(*c);
    }
    connections_.expireFresh(now);
}

std::uint32_t PacketHandler::nextHandle() {
    handleCounter_ += 0x9E3779B1u;  // distinct for 2^32 messages, and never the "no handle" value below
    if (handleCounter_ == kNoHandle) handleCounter_ += 0x9E3779B1u;
    return handleCounter_;
}

std::size_t PacketHandler::handle(const Peer& from, std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                                  Clock::time_point now) {
    ++counters_.datagrams;
    // The sweep can destroy connections, so it runs before a pointer into the table is taken.
    sweep(now);
    auto r = parseRequest(datagram);
    if (!r) {
        ++counters_.tooShort;
        return 0;
    }
    std::size_t n = 0;
    if (r->type == kCreateConnection) {
        n = create(from, *r, out, now);
    } else if (r->type == kRequest || r->type == kDestroyConnection) {
        Connection* c = connections_.find(r->connection);
        // A number used by another peer gets the same answer as an unknown one.
        if (c == nullptr || !(c->peer == from)) {
            ++counters_.unknownConnection;
            n = header(out, *r, r->connection, kNcpBadConnection, kStatusBadConnection);
        } else if (r->type == kDestroyConnection) {
            // The answer is written first, because c is gone after destroy.
            n = header(out, *r, c->number, kNcpOk);
            connections_.destroy(c->number);
        } else {
            n = request(*c, *r, out, now);
        }
    } else {
        ++counters_.unknownType;
        return 0;
    }
    if (n != 0) ++counters_.replies;
    return n;
}

std::size_t PacketHandler::create(const Peer& from, const NcpRequest& r, std::span<std::uint8_t> out,
                                  Clock::time_point now) {
    // A create sent again because its answer was lost gets the same connection, as long as the
    // connection has carried no request yet.
    Connection* c = connections_.findByPeer(from);
    // A connection that has answered a request or has a message under way is not reused: the table
    // destroys it and makes a new one.
    if (c == nullptr || c->answered || c->message.phase != MessageState::Phase::idle) c = connections_.create(from, now);
    if (c == nullptr) {
        ++counters_.noConnectionLeft;
        return header(out, r, kNoConnection, kNcpNoConnectionsLeft);
    }
    connections_.refresh(*c, now);
    return header(out, r, c->number, kNcpOk);
}

std::size_t PacketHandler::request(Connection& c, const NcpRequest& r, std::span<std::uint8_t> out,
                                   Clock::time_point now) {
    // Distance modulo 256, so the count may wrap: 0 after 255 is 1 ahead, while 4 after 5 is 255
    // ahead and taken as late.
    std::uint8_t ahead = static_cast<std::uint8_t>(r.sequence - c.lastSequence);
    // The saved reply is sent without running the request again, so a lost answer neither repeats
    // a directory call nor moves the fragments on.
    if (ahead == 0 && c.answered) {
        ++counters_.resent;
        std::memcpy(out.data(), c.lastReply.data(), c.lastReply.size());
        return c.lastReply.size();
    }
    if (ahead == 0 || ahead >= 128) {  // older than the last one answered: a late copy
        ++counters_.staleSequence;
        return 0;
    }
    // Repeats and late copies have returned above, so they do not keep the connection active.
    c.lastActive = now;
    packet_.clear();
    std::uint8_t completion = kNcpOk;
    if (r.body.empty() || r.body[0] != kFunctionDirectory) {
        ++counters_.badFunction;
        completion = kNcpUnknownFunction;
    } else {
        const Held before = held(c);
        FragmentResult f = acceptFragment(c.message, r.body.subspan(1), nextHandle(), packet_, limit_, now);
        // Runs before account, so that the message has already turned into a reply and no longer
        // counts as being received.
        if (f.step == FragmentStep::message) runMessage(c, packet_, now);
        account(c, before);
        if (f.step == FragmentStep::error) {
            ++(f.fault == FragmentFault::tooLarge ? counters_.tooLarge
               : f.fault == FragmentFault::expired ? counters_.expired
                                                   : counters_.fragmentErrors);
            completion = f.ncpCompletion;
            packet_.clear();
        } else if (f.step == FragmentStep::continueRequest) {
            // Comes after account, so the total already includes what this packet added.
            keepWithinBudget(c.number);
        }
    }
    std::size_t n = header(out, r, c.number, completion);
    if (!packet_.empty()) std::memcpy(out.data() + n, packet_.data(), packet_.size());
    n += packet_.size();
    // Error answers are recorded too, so a repeat of a refused packet gets the same refusal.
    c.lastSequence = r.sequence;
    c.answered = true;
    c.lastReply.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t PacketHandler::runMessage(Connection& c, Bytes& packet, Clock::time_point now) {
    ++counters_.messages;
    connections_.markUsed(c);
    // Moved out because beginReply overwrites the buffer; the call's span points into this local
    // copy until run returns.
    Bytes request = std::move(c.message.message);
    auto h = parseMessageHeader(request);
    Bytes reply;
    std::size_t perPacket = kMaxPacketData;
    if (!h || h->flags != 0 || h->maxReplyData < kMinPacketData) {
        // A bad header is answered inside a reply message, with the packet's own completion code
        // still kNcpOk.
        reply = errorMessage(DSS_BAD_MESSAGE_HEADER);
    } else {
        // A client allowing 300 bytes gets 300 per packet; one allowing 4096 gets 514.
        perPacket = std::min<std::size_t>(h->maxReplyData, kMaxPacketData);
        DirectoryCall call{c.number, c.peer, h->verb, std::span<const std::uint8_t>(request).subspan(kMessageHeader)};
        reply = service_.run(call, now);
    }
    beginReply(c.message, std::move(reply), perPacket, packet);
    return packet.size();
}

}  // namespace dsserver::wire
