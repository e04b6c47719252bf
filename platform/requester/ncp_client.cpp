#include "platform/requester/ncp_client.h"

#include "platform/requester/ncp_packet.h"

namespace platform::requester {
namespace {

constexpr uint8_t kTask = 1;
using ncp::kNoConnection;  // what a create request carries; never handed out
constexpr uint16_t kNotConnected = 0;       // a connection the server has not numbered yet

void announceTaken(const NcpOptions& options) {
    if (options.numbersTaken) options.numbersTaken();
}

// One request packet on the connection, under its next sequence number, which is taken (and kept)
// before the packet goes out and never used again.
std::optional<NcpAnswer> sendRequest(Transport& transport, Connection& connection, uint8_t function,
                                     std::span<const uint8_t> data, const NcpOptions& options) {
    uint8_t sequence = connection.sequence++;
    announceTaken(options);
    auto packet = ncp::encodeRequest({ncp::kRequest, sequence, connection.ncpConnection, kTask}, function, data);
    return sendUntilAnswered(transport, connection.address, packet, AwaitedReply{sequence, connection.ncpConnection},
                             options.timing);
}

bool connectionUnknown(const NcpAnswer& a) { return (a.header.status & ncp::kStatusBadConnection) != 0; }

}  // namespace

bool createServiceConnection(Transport& transport, Connection& connection, const NcpOptions& options) {
    connection.sequence = 0;
    auto packet = ncp::encodeRequest({ncp::kCreateConnection, 0, kNoConnection, kTask}, std::nullopt, {});
    auto reply = sendUntilAnswered(transport, connection.address, packet, AwaitedReply{0, std::nullopt}, options.timing);
    if (!reply || reply->header.completion != 0) return false;
    // Neither number can name a connection: one means none yet, the other is what a create request carries.
    uint16_t number = reply->header.connection;
    if (number == kNotConnected || number == kNoConnection) return false;
    connection.ncpConnection = number;
    connection.sequence = 1;
    connection.answeredHere = true;
    return true;
}

NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data,
                     const NcpOptions& options) {
    if (connection.ncpConnection == kNotConnected && !createServiceConnection(transport, connection, options))
        return NcpResult{ncp::kNoAnswer, {}};
    auto reply = sendRequest(transport, connection, function, data, options);
    if (reply && connectionUnknown(*reply)) {
        const bool mayHaveRun = connection.answeredHere && reply->unansweredTries > 0;
        connection.ncpConnection = kNotConnected;
        connection.answeredHere = false;
        if (mayHaveRun) return NcpResult{ncp::kNoAnswer, {}};
        if (!createServiceConnection(transport, connection, options)) return NcpResult{ncp::kNoAnswer, {}};
        reply = sendRequest(transport, connection, function, data, options);
    }
    if (!reply) return NcpResult{ncp::kNoAnswer, {}};
    if (!connectionUnknown(*reply)) connection.answeredHere = true;
    return NcpResult{reply->header.completion, std::move(reply->data)};
}

}  // namespace platform::requester
