/*
 * Sends one packet again and again, giving each try a fixed deadline. Within a try it sifts the
 * incoming datagrams, passing over those that do not decode, do not match the awaited sequence and
 * connection, or are not of the reply type. Silent tries and busy tries are counted apart, and
 * either count running out ends the exchange with nothing.
 */
#include "platform/requester/retransmission.h"

#include <chrono>

namespace platform::requester {
namespace {

bool answers(const ncp::ReplyHeader& h, const AwaitedReply& awaited) {
    return h.sequence == awaited.sequence && (!awaited.connection || h.connection == *awaited.connection);
}

}  // namespace

std::optional<NcpAnswer> sendUntilAnswered(Transport& transport, const IpxAddress& server,
                                           std::span<const uint8_t> packet, const AwaitedReply& awaited,
                                           const RetransmissionTiming& timing) {
    int lost = 0, busyTries = 0;
    while (lost < timing.transmissions) {
        if (!transport.send(server, packet)) return std::nullopt;
        Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.tryTimeoutMs);
        bool busy = false;
        while (auto datagram = transport.receive(server, deadline)) {
            auto header = ncp::decodeReplyHeader(*datagram);
            if (!header || !answers(*header, awaited)) continue;
            if (header->type == ncp::kBusy) busy = true;
            if (header->type != ncp::kReply) continue;
            return NcpAnswer{*header, std::vector<uint8_t>(datagram->begin() + ncp::kReplyHeaderSize, datagram->end()),
                             lost + busyTries};
        }
        // A busy notice spares the try from the silent count. With the defaults the 65th busy try
        // ends the exchange.
        if (!busy) ++lost;
        else if (++busyTries > kBusyTriesAllowed) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform::requester
