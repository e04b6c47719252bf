#include "platform/requester/ncp_client.h"

#include "platform/requester/ncp_packet.h"

namespace platform::requester {
namespace {

constexpr uint8_t kTask = 1;
constexpr uint16_t kNoConnection = 0xFFFF;

// Sends a packet and waits for the reply to its sequence number; stray and stale replies are skipped.
std::optional<std::pair<ncp::ReplyHeader, std::vector<uint8_t>>> exchange(Transport& transport, const IpxAddress& to,
                                                                         std::span<const uint8_t> packet,
                                                                         uint8_t sequence) {
    for (int sent = 0; sent < kTransmissions; ++sent) {
        if (!transport.send(to, packet)) return std::nullopt;
        int busy = 0;
        while (auto datagram = transport.receive(to, kRetransmitTimeoutMs)) {
            auto header = ncp::decodeReplyHeader(*datagram);
            if (!header || header->sequence != sequence) continue;
            if (header->type == ncp::kBusy) {
                if (++busy > kBusyWaitsAllowed) return std::nullopt;
                continue;
            }
            if (header->type != ncp::kReply) continue;
            std::vector<uint8_t> data(datagram->begin() + ncp::kReplyHeaderSize, datagram->end());
            return std::make_pair(*header, std::move(data));
        }
    }
    return std::nullopt;
}

}  // namespace

bool createServiceConnection(Transport& transport, Connection& connection) {
    connection.sequence = 0;
    auto packet = ncp::encodeRequest({ncp::kCreateConnection, 0, kNoConnection, kTask}, std::nullopt, {});
    auto reply = exchange(transport, connection.address, packet, 0);
    if (!reply || reply->first.completion != 0) return false;
    connection.ncpConnection = reply->first.connection;
    connection.sequence = 1;
    return true;
}

NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data) {
    if (connection.ncpConnection == 0 && !createServiceConnection(transport, connection))
        return NcpResult{ncp::kNoAnswer, {}};
    uint8_t sequence = connection.sequence++;
    auto packet = ncp::encodeRequest({ncp::kRequest, sequence, connection.ncpConnection, kTask}, function, data);
    auto reply = exchange(transport, connection.address, packet, sequence);
    if (!reply) return NcpResult{ncp::kNoAnswer, {}};
    return NcpResult{reply->first.completion, std::move(reply->second)};
}

}  // namespace platform::requester
