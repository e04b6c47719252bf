#include "platform/requester/ncp_client.h"

#include <chrono>

#include "platform/requester/ncp_packet.h"

namespace platform::requester {
namespace {

constexpr uint8_t kTask = 1;
constexpr uint16_t kNoConnection = 0xFFFF;  // what a create request carries; never handed out
constexpr uint16_t kNotConnected = 0;       // a connection the server has not numbered yet

struct Reply {
    ncp::ReplyHeader header;
    std::vector<uint8_t> data;
};

// Whether a reply header is about the request sent: its sequence number and, once the server has
// numbered the connection, its connection number. A create request is answered with the new number.
bool answers(const ncp::ReplyHeader& h, uint8_t sequence, uint16_t connection) {
    return h.sequence == sequence && (connection == kNoConnection || h.connection == connection);
}

// Sends a packet and waits for its answer. Each try waits until its own deadline, which no datagram
// moves; then the packet goes again, kTransmissions times in all. A try in which the server said it is
// busy with the request is not counted among them, kBusyTriesAllowed times at most.
std::optional<Reply> exchange(Transport& transport, const IpxAddress& to, std::span<const uint8_t> packet,
                              uint8_t sequence, uint16_t connection) {
    int lost = 0, busyTries = 0;
    while (lost < kTransmissions) {
        if (!transport.send(to, packet)) return std::nullopt;
        Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetransmitTimeoutMs);
        bool busy = false;
        while (auto datagram = transport.receive(to, deadline)) {
            auto header = ncp::decodeReplyHeader(*datagram);
            if (!header || !answers(*header, sequence, connection)) continue;
            if (header->type == ncp::kBusy) busy = true;
            if (header->type != ncp::kReply) continue;
            return Reply{*header, std::vector<uint8_t>(datagram->begin() + ncp::kReplyHeaderSize, datagram->end())};
        }
        if (!busy) ++lost;
        else if (++busyTries > kBusyTriesAllowed) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool createServiceConnection(Transport& transport, Connection& connection) {
    connection.sequence = 0;
    auto packet = ncp::encodeRequest({ncp::kCreateConnection, 0, kNoConnection, kTask}, std::nullopt, {});
    auto reply = exchange(transport, connection.address, packet, 0, kNoConnection);
    if (!reply || reply->header.completion != 0) return false;
    // Neither number can name a connection: one means none yet, the other is what a create request carries.
    uint16_t number = reply->header.connection;
    if (number == kNotConnected || number == kNoConnection) return false;
    connection.ncpConnection = number;
    connection.sequence = 1;
    return true;
}

namespace {

std::optional<Reply> send(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data) {
    uint8_t sequence = connection.sequence++;
    auto packet = ncp::encodeRequest({ncp::kRequest, sequence, connection.ncpConnection, kTask}, function, data);
    return exchange(transport, connection.address, packet, sequence, connection.ncpConnection);
}

}  // namespace

NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data) {
    if (connection.ncpConnection == kNotConnected && !createServiceConnection(transport, connection))
        return NcpResult{ncp::kNoAnswer, {}};
    auto reply = send(transport, connection, function, data);
    // The server does not know the connection: it has started again, or it knew the connection by a
    // socket that ended with an earlier program. It ran nothing, so the request goes once more on a
    // new connection.
    if (reply && (reply->header.status & ncp::kStatusBadConnection) != 0) {
        if (!createServiceConnection(transport, connection)) return NcpResult{ncp::kNoAnswer, {}};
        reply = send(transport, connection, function, data);
    }
    if (!reply) return NcpResult{ncp::kNoAnswer, {}};
    return NcpResult{reply->header.completion, std::move(reply->data)};
}

}  // namespace platform::requester
