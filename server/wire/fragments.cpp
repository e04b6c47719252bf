/*
 * Request packets are gathered in MessageState until the announced size is reached; the caller
 * then takes the message out, runs it and calls beginReply. The reply uses the same buffer and
 * handle, and each empty packet bearing that handle draws the next piece. The last piece carries
 * kNoHandle and returns the state to idle. A packet that does not fit discards whatever was under
 * way.
 */
#include "server/wire/fragments.h"

#include <algorithm>

#include "server/wire/ncp.h"

namespace dsserver::wire {
namespace {

void writeContinue(Bytes& packet, std::uint32_t handle) {
    packet.resize(8);
    put32(packet.data(), 4);
    put32(packet.data() + 4, handle);
}

void nextReplyPacket(MessageState& s, Bytes& packet) {
    // A 1000-byte reply at 514 per packet goes out as 514 bytes with the handle, then 486 with
    // kNoHandle. An empty reply still makes one packet, which is also the last.
    std::size_t n = std::min(s.perPacket, s.message.size() - s.sent);
    bool last = s.sent + n == s.message.size();
    packet.resize(8 + n);
    // The length counts what follows it: the 4-byte handle and the data.
    put32(packet.data(), static_cast<std::uint32_t>(n + 4));
    put32(packet.data() + 4, last ? kNoHandle : s.handle);
    std::copy_n(s.message.begin() + static_cast<std::ptrdiff_t>(s.sent), n, packet.begin() + 8);
    s.sent += n;
    if (last) {
        s.phase = MessageState::Phase::idle;
        s.message.clear();
        s.handle = kNoHandle;
    }
}

FragmentResult drop(MessageState& s, std::uint8_t completion, FragmentFault fault = FragmentFault::outOfTurn) {
    abandonRequest(s);
    return {FragmentStep::error, completion, fault};
}

// Appends a request packet's data and tells whether the message is whole, incomplete or lying. Once
// the header has come, the message is held in a buffer of exactly its announced size.
FragmentResult append(MessageState& s, std::span<const std::uint8_t> data, Bytes& packet, const RequestLimit& limit) {
    if (s.message.size() + data.size() > kMaxRequestMessage) return drop(s, kNcpBadFragment);
    s.message.insert(s.message.end(), data.begin(), data.end());
    // 16 bytes reach through the verb at offset 12; with fewer, the size stays unknown and more is
    // asked for.
    if (s.expected == 0 && s.message.size() >= kMessageHeader - 4) {  // the size and the verb are known
        std::size_t size = get32(s.message.data() + 4);
        if (size < kMessageHeader - 8 || size > kMaxRequestMessage - 8) return drop(s, kNcpBadFragment);
        // The size leaves out the first 8 bytes, so 112 means 120 in all and 100 of verb data. The
        // check above keeps this subtraction from wrapping, and the limit is asked before any
        // memory is reserved for the announced size.
        if (size - (kMessageHeader - 8) > limit(get32(s.message.data() + 12)))
            return drop(s, kNcpBadFragment, FragmentFault::tooLarge);
        s.expected = 8 + size;
        if (s.message.size() <= s.expected) s.message.reserve(s.expected);
    }
    if (s.expected != 0 && s.message.size() > s.expected) return drop(s, kNcpBadFragment);
    if (s.expected != 0 && s.message.size() == s.expected) return {FragmentStep::message};
    writeContinue(packet, s.handle);
    return {FragmentStep::continueRequest};
}

}  // namespace

void abandonRequest(MessageState& s) {
    s.phase = MessageState::Phase::idle;
    // Swapping gives the memory back; clear() would keep the capacity.
    Bytes().swap(s.message);
    s.handle = kNoHandle;
}

FragmentResult acceptFragment(MessageState& s, std::span<const std::uint8_t> body, std::uint32_t newHandle,
                              Bytes& packet, const RequestLimit& limit, std::chrono::steady_clock::time_point now) {
    if (body.size() < kFragmentHeader || body[0] != kSubfunctionFragment) return drop(s, kNcpUnknownFunction);
    std::uint32_t handle = get32(body.data() + 1);
    std::span<const std::uint8_t> data = body.subspan(kFragmentHeader);

    if (handle == kNoHandle) {  // a new message; whatever was under way is abandoned
        // Resetting expected to 0 matters: a leftover value would make append skip reading the new
        // header.
        s = MessageState{};
        s.phase = MessageState::Phase::receiving;
        s.handle = newHandle;
        s.started = now;
        if (data.empty()) return drop(s, kNcpBadFragment);
        return append(s, data, packet, limit);
    }
    if (handle != s.handle) return drop(s, kNcpBadFragment);
    switch (s.phase) {
        case MessageState::Phase::receiving:
            if (now - s.started > kAssemblyLimit) return drop(s, kNcpBadFragment, FragmentFault::expired);
            if (data.empty()) return drop(s, kNcpBadFragment);
            return append(s, data, packet, limit);
        case MessageState::Phase::sending:
            if (!data.empty()) return drop(s, kNcpBadFragment);
            nextReplyPacket(s, packet);
            return {FragmentStep::replyPacket};
        case MessageState::Phase::idle: break;
    }
    return drop(s, kNcpBadFragment);
}

void beginReply(MessageState& s, Bytes replyMessage, std::size_t perPacket, Bytes& packet) {
    s.phase = MessageState::Phase::sending;
    s.message = std::move(replyMessage);
    s.sent = 0;
    s.perPacket = perPacket;
    nextReplyPacket(s, packet);
}

std::optional<MessageHeader> parseMessageHeader(std::span<const std::uint8_t> m) {
    if (m.size() < kMessageHeader) return std::nullopt;
    MessageHeader h{get32(m.data()), get32(m.data() + 4), get32(m.data() + 8), get32(m.data() + 12), get32(m.data() + 16)};
    // The sum can wrap, but only to a value below 8, which never equals a length of at least 20.
    if (h.size + 8 != m.size()) return std::nullopt;
    return h;
}

}  // namespace dsserver::wire
