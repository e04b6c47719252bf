// Carries one NCP request on a connection and waits for its reply: sequence numbers, the service
// connection the server hands out on first use, the busy notice, and a bounded number of retransmissions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/requester/connection_table.h"
#include "platform/requester/transport.h"

namespace platform::requester {

struct NcpResult {
    uint8_t completion = 0;  // the server's completion code, or ncp::kNoAnswer
    std::vector<uint8_t> data;
};

// One try waits kRetransmitTimeoutMs for the answer, however many other datagrams arrive meanwhile;
// kTransmissions tries without an answer, and the server counts as silent (ncp::kNoAnswer). A try in
// which the server said it is busy with the request does not count, kBusyTriesAllowed times at most.
// The answer is a reply from the connection's address to the request's sequence number, on the
// connection's number.
inline constexpr int kRetransmitTimeoutMs = 500;
inline constexpr int kTransmissions = 4;
inline constexpr int kBusyTriesAllowed = 64;

NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data);

// Asks the server at the connection's address for a service connection; false when it does not answer,
// refuses, or hands out 0 or FFFFh, which name no connection.
bool createServiceConnection(Transport& transport, Connection& connection);

}  // namespace platform::requester
