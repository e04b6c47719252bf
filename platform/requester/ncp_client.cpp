#include "platform/requester/ncp_client.h"

#include "platform/requester/ncp_packet.h"

namespace platform::requester {
namespace {

constexpr uint8_t kTask = 1;
constexpr uint16_t kNoConnection = 0xFFFF;  // what a create request carries; never handed out
constexpr uint16_t kNotConnected = 0;       // a connection the server has not numbered yet

// One request packet on the connection, under its next sequence number.
std::optional<NcpAnswer> sendRequest(Transport& transport, Connection& connection, uint8_t function,
                                     std::span<const uint8_t> data) {
    uint8_t sequence = connection.sequence++;
    auto packet = ncp::encodeRequest({ncp::kRequest, sequence, connection.ncpConnection, kTask}, function, data);
    return sendUntilAnswered(transport, connection.address, packet, AwaitedReply{sequence, connection.ncpConnection});
}

bool connectionUnknown(const NcpAnswer& a) { return (a.header.status & ncp::kStatusBadConnection) != 0; }

}  // namespace

bool createServiceConnection(Transport& transport, Connection& connection) {
    connection.sequence = 0;
    auto packet = ncp::encodeRequest({ncp::kCreateConnection, 0, kNoConnection, kTask}, std::nullopt, {});
    auto reply = sendUntilAnswered(transport, connection.address, packet, AwaitedReply{0, std::nullopt});
    if (!reply || reply->header.completion != 0) return false;
    // Neither number can name a connection: one means none yet, the other is what a create request carries.
    uint16_t number = reply->header.connection;
    if (number == kNotConnected || number == kNoConnection) return false;
    connection.ncpConnection = number;
    connection.sequence = 1;
    return true;
}

NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data) {
    if (connection.ncpConnection == kNotConnected && !createServiceConnection(transport, connection))
        return NcpResult{ncp::kNoAnswer, {}};
    auto reply = sendRequest(transport, connection, function, data);
    if (reply && connectionUnknown(*reply)) {
        connection.ncpConnection = kNotConnected;
        if (!createServiceConnection(transport, connection)) return NcpResult{ncp::kNoAnswer, {}};
        reply = sendRequest(transport, connection, function, data);
    }
    if (!reply) return NcpResult{ncp::kNoAnswer, {}};
    return NcpResult{reply->header.completion, std::move(reply->data)};
}

}  // namespace platform::requester
