// Carries one NCP request on a connection and waits for its reply: sequence numbers, the service
// connection the server hands out on first use, and a new one when the server no longer knows it.
// Retransmission, its tries and its timeouts are in retransmission.h.
#pragma once

#include <cstdint>
#include <functional>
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

// What the requester lends an exchange: its retransmission timing, and what it does each time a
// packet is about to go out with the connection's numbers taken for it (the state file keeps them, so
// a program ended while the packet is out never leaves a number for the next one to use again).
struct NcpOptions {
    RetransmissionTiming timing;
    std::function<void()> numbersTaken;
};

// A reply whose connection status says the server knows no such connection (it was restarted, or the
// program that made the connection has gone, and with it the socket the server knew it by) is not the
// answer: the requester makes a new service connection, once, and sends the request again on it. That
// is safe only while the request cannot have run: when the server had answered on the connection in
// this program and tries of this request went unanswered before it forgot it, it may have run the
// request before it went, so the outcome is unknown and reported as no answer.
NcpResult ncpRequest(Transport& transport, Connection& connection, uint8_t function, std::span<const uint8_t> data,
                     const NcpOptions& options = {});

// Asks the server at the connection's address for a service connection; false when it does not answer,
// refuses, or hands out 0 or FFFFh, which name no connection.
bool createServiceConnection(Transport& transport, Connection& connection, const NcpOptions& options = {});

}  // namespace platform::requester
