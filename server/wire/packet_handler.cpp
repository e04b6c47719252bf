#include "server/wire/packet_handler.h"

#include <cstring>

#include "dscodes.h"

namespace dsserver::wire {
namespace {

std::size_t header(std::span<std::uint8_t> out, const NcpRequest& r, std::uint16_t connection, std::uint8_t completion,
                   std::uint8_t status = 0) {
    writeReplyHeader(out, r, connection, completion, status);
    return kReplyHeaderSize;
}

Bytes errorMessage(int16_t code) {
    Bytes m(4);
    put32(m.data(), static_cast<std::uint32_t>(static_cast<std::int32_t>(code)));
    return m;
}

}  // namespace

PacketHandler::PacketHandler(unsigned worker, unsigned workers, MessageService& service)
    : service_(service), connections_(worker, workers), handleCounter_(0x01000000u * (worker + 1) + 0x2A5) {
    connections_.closed = [this](std::uint16_t number) { service_.connectionClosed(number); };
}

std::uint32_t PacketHandler::nextHandle() {
    handleCounter_ += 0x9E3779B1u;  // distinct for 2^32 messages, and never the "no handle" value below
    if (handleCounter_ == kNoHandle) handleCounter_ += 0x9E3779B1u;
    return handleCounter_;
}

std::size_t PacketHandler::handle(const Peer& from, std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out,
                                  Clock::time_point now) {
    ++counters_.datagrams;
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
        if (c == nullptr || !(c->peer == from)) {
            ++counters_.unknownConnection;
            n = header(out, *r, r->connection, kNcpBadConnection, kStatusBadConnection);
        } else if (r->type == kDestroyConnection) {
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
    if (c == nullptr || c->answered || c->message.phase != MessageState::Phase::idle) c = connections_.create(from, now);
    if (c == nullptr) return header(out, r, kNoConnection, kNcpNoConnectionsLeft);
    c->lastActive = now;
    return header(out, r, c->number, kNcpOk);
}

std::size_t PacketHandler::request(Connection& c, const NcpRequest& r, std::span<std::uint8_t> out,
                                   Clock::time_point now) {
    std::uint8_t ahead = static_cast<std::uint8_t>(r.sequence - c.lastSequence);
    if (ahead == 0 && c.answered) {
        ++counters_.resent;
        std::memcpy(out.data(), c.lastReply.data(), c.lastReply.size());
        return c.lastReply.size();
    }
    if (ahead == 0 || ahead >= 128) {  // older than the last one answered: a late copy
        ++counters_.staleSequence;
        return 0;
    }
    c.lastActive = now;
    packet_.clear();
    std::uint8_t completion = kNcpOk;
    if (r.body.empty() || r.body[0] != kFunctionDirectory) {
        ++counters_.badFunction;
        completion = kNcpUnknownFunction;
    } else {
        FragmentResult f = acceptFragment(c.message, r.body.subspan(1), nextHandle(), packet_);
        if (f.step == FragmentStep::error) {
            ++counters_.fragmentErrors;
            completion = f.ncpCompletion;
            packet_.clear();
        } else if (f.step == FragmentStep::message) {
            runMessage(c, packet_, now);
        }
    }
    std::size_t n = header(out, r, c.number, completion);
    if (!packet_.empty()) std::memcpy(out.data() + n, packet_.data(), packet_.size());
    n += packet_.size();
    c.lastSequence = r.sequence;
    c.answered = true;
    c.lastReply.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t PacketHandler::runMessage(Connection& c, Bytes& packet, Clock::time_point now) {
    ++counters_.messages;
    Bytes request = std::move(c.message.message);
    auto h = parseMessageHeader(request);
    Bytes reply;
    std::size_t perPacket = kMaxPacketData;
    if (!h || h->flags != 0 || h->maxReplyData < kMinPacketData) {
        reply = errorMessage(DSS_BAD_MESSAGE_HEADER);
    } else {
        perPacket = std::min<std::size_t>(h->maxReplyData, kMaxPacketData);
        DirectoryCall call{c.number, c.peer, h->verb, std::span<const std::uint8_t>(request).subspan(kMessageHeader)};
        reply = service_.run(call, now);
    }
    beginReply(c.message, std::move(reply), perPacket, packet);
    return packet.size();
}

}  // namespace dsserver::wire
