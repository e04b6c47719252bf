/*
 * Plays the server side of a fragmented directory protocol and builds the messages that tests
 * exchange with it. MessageWriter lays out the bytes, the resolve functions use it for reply data,
 * and the answer functions queue replies. Request packets arrive in receive, which gathers a
 * message until its stated size is there, records it, picks a queued reply or asks the responder,
 * and sends the first packet; later requests fetch the rest one by one. receiving_ and sending_
 * carry that state between calls, so a server handles one message at a time.
 */
#include "support/scripted_servers.h"

#include "platform/requester/ncp_packet.h"

namespace dstest {

using platform::requester::Datagram;
using platform::requester::IpxAddress;
namespace ncp = platform::ncp;

namespace {

constexpr uint8_t kFunctionDirectory = 104;
constexpr uint8_t kSubfunctionFragment = 2;
// In a request this handle marks the first packet of a new message; in a reply it marks the last
// packet.
constexpr uint32_t kNoHandle = 0xFFFFFFFF;
constexpr std::size_t kPacketHeader = 5;
// Five 32-bit words: maxReplyData, size, flags, verb and replySize.
constexpr std::size_t kMessageHeader = 20;
constexpr uint8_t kNcpBadRequest = 0xFB;
constexpr uint8_t kNcpUnscripted = 0xFD;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

MessageWriter& MessageWriter::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

MessageWriter& MessageWriter::bytes(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

MessageWriter& MessageWriter::data(const Bytes& b) { return u32(static_cast<uint32_t>(b.size())).bytes(b); }

MessageWriter& MessageWriter::align4() {
    while (out_.size() % 4 != 0) out_.push_back(0);
    return *this;
}

MessageWriter& MessageWriter::string(std::u16string_view s) {
    // The length counts the terminator: for "AB" it is 6, followed by 41 00 42 00 00 00.
    u32(static_cast<uint32_t>((s.size() + 1) * 2));
    for (char16_t c : s) {
        out_.push_back(static_cast<uint8_t>(c));
        out_.push_back(static_cast<uint8_t>(c >> 8));
    }
    out_.push_back(0);
    out_.push_back(0);
    return *this;
}

Address ipx(const IpxAddress& a) { return Address{0, Bytes(a.bytes.begin(), a.bytes.end())}; }

Bytes resolveNotFound(uint32_t error) { return MessageWriter().u32(0).u32(error).done(); }

// A server that holds the entry goes on to name itself in a referral list, as real servers do.
Bytes resolveLocal(uint32_t entryId, const IpxAddress& self) {
    MessageWriter w;
    w.u32(1).u32(entryId).u32(1).u32(1);
    w.u32(0).data(ipx(self).bytes);
    return w.done();
}

Bytes resolveRemote(uint32_t entryId, const IpxAddress& holder) {
    return MessageWriter().u32(2).u32(entryId).u32(0).u32(0).u32(0).data(ipx(holder).bytes).done();
}

Bytes resolveReferrals(uint32_t entryId, const std::vector<std::vector<Address>>& referrals) {
    MessageWriter w;
    // The entry id comes third here, after a zero word, while the local and remote forms put it
    // second.
    w.u32(6).u32(0).u32(entryId).u32(static_cast<uint32_t>(referrals.size()));
    for (const auto& r : referrals) {
        w.u32(static_cast<uint32_t>(r.size()));
        for (const auto& a : r) w.align4().u32(a.type).data(a.bytes);
    }
    return w.done();
}

ResolveRequest parseResolve(const Bytes& d) {
    ResolveRequest r;
    if (d.size() < 16) return r;
    r.version = le32(d.data());
    r.flags = le32(d.data() + 4);
    r.third = le32(d.data() + 8);
    uint32_t length = le32(d.data() + 12);
    if (length < 2 || length % 2 != 0 || 16 + length > d.size()) return r;
    // Stops before the last unit, the terminator's place, so a length of 6 gives two characters.
    for (std::size_t i = 0; i + 2 < length; i += 2) r.name.push_back(static_cast<char16_t>(d[16 + i] | d[17 + i] << 8));
    // The name is padded to a multiple of four: length 6 puts the tail at 24, and only a message
    // of exactly 40 bytes can be well formed. The size is compared first because the reads after
    // it rely on it.
    std::size_t at = (16 + length + 3) / 4 * 4;
    r.wellFormed = at + 16 == d.size() && le32(d.data() + at) == 1 && le32(d.data() + at + 4) == 0 &&
                   le32(d.data() + at + 8) == 1 && le32(d.data() + at + 12) == 0;
    return r;
}

// registration_ is the last member declared, so it is set up after, and torn down before, the
// state that receive uses. The callback captures this and so is tied to the object's present
// address.
ScriptedDirectoryServer::ScriptedDirectoryServer(const IpxAddress& address, uint16_t connectionNumber)
    : address_(address),
      connectionNumber_(connectionNumber),
      registration_(address, [this](std::span<const uint8_t> request) { return receive(request); }) {}

Bytes ScriptedDirectoryServer::packet(uint32_t fragmentSize, uint32_t handle, const Bytes& data) {
    return MessageWriter().u32(fragmentSize).u32(handle).bytes(data).done();
}

void ScriptedDirectoryServer::answer(int32_t completion, const Bytes& replyData, std::size_t perPacket) {
    script_.push_back(cut(completion, replyData, perPacket));
}

// The completion code leads the message and counts toward the first packet. With 600 bytes of
// reply data and 514 per packet, 604 bytes go out as 514 and 90, with fragment sizes 518 and 94
// because the size includes the 4-byte handle. perPacket must be above zero, since the loop
// advances by it.
ScriptedDirectoryServer::Scripted ScriptedDirectoryServer::cut(int32_t completion, const Bytes& replyData,
                                                               std::size_t perPacket) {
    Bytes message = MessageWriter().u32(static_cast<uint32_t>(completion)).bytes(replyData).done();
    Scripted s;
    for (std::size_t at = 0; at < message.size(); at += perPacket) {
        std::size_t n = std::min(perPacket, message.size() - at);
        bool last = at + n == message.size();
        s.packets.push_back(packet(static_cast<uint32_t>(n + 4), last ? kNoHandle : kHandle,
                                   Bytes(message.begin() + static_cast<std::ptrdiff_t>(at),
                                         message.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    return s;
}

void ScriptedDirectoryServer::answerPackets(std::vector<Bytes> packets) { script_.push_back(Scripted{std::move(packets), {}}); }

void ScriptedDirectoryServer::answerNcpError(uint8_t completion) { script_.push_back(Scripted{{}, completion}); }

Datagram ScriptedDirectoryServer::reply(std::span<const uint8_t> request, uint8_t completion, const Bytes& data) {
    auto h = *ncp::decodeRequestHeader(request);
    return ncp::encodeReply({ncp::kReply, h.sequence, h.connection, h.task, completion, 0}, data);
}

std::vector<Datagram> ScriptedDirectoryServer::receive(std::span<const uint8_t> request) {
    auto header = ncp::decodeRequestHeader(request);
    if (!header) return {};
    if (header->type == ncp::kCreateConnection)
        return {ncp::encodeReply({ncp::kReply, header->sequence, connectionNumber_, header->task, 0, 0}, {})};
    if (header->type != ncp::kRequest || request.size() < ncp::kRequestHeaderSize + 1) return {};
    std::span<const uint8_t> data = request.subspan(ncp::kRequestHeaderSize + 1);
    if (request[ncp::kRequestHeaderSize] != kFunctionDirectory || data.size() < kPacketHeader ||
        data[0] != kSubfunctionFragment)
        return {reply(request, kNcpBadRequest, {})};
    uint32_t handle = le32(data.data() + 1);
    std::span<const uint8_t> payload = data.subspan(kPacketHeader);

    if (handle == kNoHandle) {
        assembling_.assign(payload.begin(), payload.end());
        assemblingSizes_ = {data.size()};
        receiving_ = true;
        // Packets left over from the previous reply must not be served as part of the next one.
        sending_.clear();
    } else if (receiving_) {
        // The receiving_ flag, not the handle's value, tells a further request piece from a fetch
        // of reply packets.
        assembling_.insert(assembling_.end(), payload.begin(), payload.end());
        assemblingSizes_.push_back(data.size());
    } else {
        ++continuations_;
        // With nothing left to send, the client still gets a closing packet; size 4 covers the
        // handle alone.
        if (sending_.empty()) return {reply(request, 0, packet(4, kNoHandle, {}))};
        Bytes next = std::move(sending_.front());
        sending_.pop_front();
        return {reply(request, 0, next)};
    }

    // The size word counts what follows the first two words, so a message without verb data has
    // size 12 and is complete at 20 bytes. Until then the reply is an empty packet carrying
    // kHandle.
    if (assembling_.size() < 8 || assembling_.size() < 8 + static_cast<std::size_t>(le32(assembling_.data() + 4)))
        return {reply(request, 0, packet(4, kHandle, {}))};

    receiving_ = false;
    DirectoryRequest m;
    m.maxReplyData = le32(assembling_.data());
    m.size = le32(assembling_.data() + 4);
    if (assembling_.size() >= kMessageHeader) {
        m.flags = le32(assembling_.data() + 8);
        m.verb = le32(assembling_.data() + 12);
        m.replySize = le32(assembling_.data() + 16);
        m.data.assign(assembling_.begin() + kMessageHeader, assembling_.end());
    }
    m.packets = static_cast<int>(assemblingSizes_.size());
    m.packetSizes = assemblingSizes_;
    // Recorded before a reply is chosen, so refused messages are listed too and the responder can
    // read this one.
    messages_.push_back(std::move(m));

    Scripted s;
    if (!script_.empty()) {
        s = std::move(script_.front());
        script_.pop_front();
    } else if (auto worked = responder_ ? responder_(messages_.back()) : std::nullopt) {
        s = cut(worked->completion, worked->data, worked->perPacket);
    } else {
        return {reply(request, kNcpUnscripted, {})};
    }
    if (s.ncpError) return {reply(request, *s.ncpError, {})};
    sending_.assign(s.packets.begin(), s.packets.end());
    // An empty list given to answerPackets ends here, as an NCP success without data.
    if (sending_.empty()) return {reply(request, 0, {})};
    Bytes first = std::move(sending_.front());
    sending_.pop_front();
    return {reply(request, 0, first)};
}

}  // namespace dstest
