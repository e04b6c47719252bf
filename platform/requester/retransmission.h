// Carrying one NCP packet to a server until it is answered, over a transport that may lose datagrams
// either way.
//
// A lost request and a lost reply look alike from here: no answer before the try's deadline. The packet
// then goes again byte for byte, with its sequence number unchanged, so a server that did run the
// request answers from its reply cache instead of running it twice.
//
// The workstation's profile may set the first two (RETRANSMIT TIMEOUT and TRANSMISSIONS in its Requester
// section); these are the defaults:
//   kRetransmitTimeoutMs  how long one try waits for the answer; no datagram that arrives meanwhile
//                         (another server's, a stale reply, a scrap) moves its deadline.
//   kTransmissions        tries without an answer before the server counts as silent: a silent
//                         server is given up 16 x 250 ms = 4 s after the first send. On a network that
//                         loses 30% of the datagrams each way a try is answered about half the time, so
//                         16 tries lose an exchange with a chance of 0.51^16, 2 in 100,000, and the
//                         twenty-odd exchanges of a whole change go through.
//   kBusyTriesAllowed     tries in which the server said it is still working on the request (9999h);
//                         they do not count among the sixteen, but a server that is busy for ever is
//                         given up after 64 of them besides.
//
// Giving up is reported as no answer; the requester turns that into completion code FFh, which the
// VLM path hands up as 89FFh.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/requester/ipx_address.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/transport.h"

namespace platform::requester {

inline constexpr int kRetransmitTimeoutMs = 250;
inline constexpr int kTransmissions = 16;
inline constexpr int kBusyTriesAllowed = 64;

struct RetransmissionTiming {
    int tryTimeoutMs = kRetransmitTimeoutMs;
    int transmissions = kTransmissions;
};

// What a reply must carry to be the answer: the request's sequence number and, once the server has
// numbered the connection, the connection's number (none for a create request, which the reply
// answers with the new number).
struct AwaitedReply {
    uint8_t sequence = 0;
    std::optional<uint16_t> connection;
};

struct NcpAnswer {
    ncp::ReplyHeader header;
    std::vector<uint8_t> data;  // what follows the reply header
    // Tries before the answered one that got no answer, or only "still working": the server may have
    // run the request meanwhile.
    int unansweredTries = 0;
};

// Sends the packet to the server and waits for its answer, sending it again as described above;
// nothing when the server stayed silent or the packet could not be sent at all.
std::optional<NcpAnswer> sendUntilAnswered(Transport& transport, const IpxAddress& server,
                                           std::span<const uint8_t> packet, const AwaitedReply& awaited,
                                           const RetransmissionTiming& timing = {});

}  // namespace platform::requester
