/*
 * Converts between raw header bytes and NcpRequest. The type is high byte first, and the reply
 * echoes the request's sequence and task so the client can match it. The body points into the
 * datagram, which must outlive it.
 */
#include "server/wire/ncp.h"

namespace dsserver::wire {

std::optional<NcpRequest> parseRequest(std::span<const std::uint8_t> d) {
    if (d.size() < kRequestHeaderSize) return std::nullopt;
    NcpRequest r;
    r.type = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
    r.sequence = d[2];
    // The number is split around the task byte: 34h at 3 and 12h at 5 give 1234h.
    r.connection = static_cast<std::uint16_t>(d[5] << 8 | d[3]);
    r.task = d[4];
    r.body = d.subspan(kRequestHeaderSize);
    return r;
}

void writeReplyHeader(std::span<std::uint8_t> out, const NcpRequest& request, std::uint16_t connection,
                      std::uint8_t completion, std::uint8_t status) {
    out[0] = static_cast<std::uint8_t>(kReply >> 8);
    out[1] = static_cast<std::uint8_t>(kReply & 0xFF);
    out[2] = request.sequence;
    out[3] = static_cast<std::uint8_t>(connection);
    out[4] = request.task;
    out[5] = static_cast<std::uint8_t>(connection >> 8);
    out[6] = completion;
    out[7] = status;
}

}  // namespace dsserver::wire
