// Carries one NCP request on a connection and waits for its reply: sequence numbers, the service
// connection the server hands out on first use, and a new one when the server no longer knows it.
// Retransmission, its tries and its timeouts are in retransmission.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/requester/connection_table.h"
#include "platform/requester/retransmission.h"
#include "platform/requester/transport.h"

namespace platform::requester {

struct NcpResult {
    uint8_t completion = 0;  // the server's completion code, or ncp::kNoAnswer
    std::vector<uint8_t> data;
};

// A reply whose connection status says the server knows no such connection (it was restarted, or the
// program that made the connection has gone, and with it the socket the server knew it by) is not the
// answer: the requester makes a new service connection, once, and sends the request again on it.
NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data);

// Asks the server at the connection's address for a service connection; false when it does not answer,
// refuses, or hands out 0 or FFFFh, which name no connection.
bool createServiceConnection(Transport& transport, Connection& connection);

}  // namespace platform::requester
