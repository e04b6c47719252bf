/*
 * Writes and reads the headers of NCP requests and replies. Both encoders share one header writer
 * and append the data unchanged, while the decoders return header fields only and leave the data
 * to the caller. An unknown type still decodes, so the caller has to test it.
 */
#include "platform/requester/ncp_packet.h"

namespace platform::ncp {
namespace {

// Type (big-endian), sequence, connection low, task, connection high: the same in both directions.
void putHeader(std::vector<uint8_t>& p, uint16_t type, uint8_t sequence, uint16_t connection, uint8_t task) {
    p.push_back(static_cast<uint8_t>(type >> 8));
    p.push_back(static_cast<uint8_t>(type));
    p.push_back(sequence);
    // The task byte sits between the connection's halves: connection 0x0123 with task 5 gives 23
    // 05 01.
    p.push_back(static_cast<uint8_t>(connection));
    p.push_back(task);
    p.push_back(static_cast<uint8_t>(connection >> 8));
}

}  // namespace

std::vector<uint8_t> encodeRequest(const RequestHeader& h, std::optional<uint8_t> function,
                                   std::span<const uint8_t> data) {
    std::vector<uint8_t> p;
    p.reserve(kRequestHeaderSize + 1 + data.size());
    putHeader(p, h.type, h.sequence, h.connection, h.task);
    // A create request passes no function, so with empty data its packet ends at the header.
    if (function) p.push_back(*function);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

std::vector<uint8_t> encodeReply(const ReplyHeader& h, std::span<const uint8_t> data) {
    std::vector<uint8_t> p;
    p.reserve(kReplyHeaderSize + data.size());
    putHeader(p, h.type, h.sequence, h.connection, h.task);
    p.push_back(h.completion);
    p.push_back(h.status);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

std::optional<RequestHeader> decodeRequestHeader(std::span<const uint8_t> p) {
    if (p.size() < kRequestHeaderSize) return std::nullopt;
    return RequestHeader{static_cast<uint16_t>(p[0] << 8 | p[1]), p[2], static_cast<uint16_t>(p[5] << 8 | p[3]), p[4]};
}

std::optional<ReplyHeader> decodeReplyHeader(std::span<const uint8_t> p) {
    // A busy notice may stop after the header proper; a reply carries completion and status.
    if (p.size() < kRequestHeaderSize) return std::nullopt;
    // Completion and status stay 0 for other types, so a zero completion says something only when
    // the type is kReply.
    ReplyHeader h{static_cast<uint16_t>(p[0] << 8 | p[1]), p[2], static_cast<uint16_t>(p[5] << 8 | p[3]), p[4], 0, 0};
    if (h.type == kReply) {
        // A reply too short for both bytes is rejected, not passed on with completion 0.
        if (p.size() < kReplyHeaderSize) return std::nullopt;
        h.completion = p[6];
        h.status = p[7];
    }
    return h;
}

}  // namespace platform::ncp
