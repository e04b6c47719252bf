// The requester's NCP packets, also written and read by the test servers; the header's constants are
// protocol/ncp_header.h's, which the directory server includes too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/ncp_header.h"

namespace platform::ncp {

using ncpwire::kBusy;
using ncpwire::kCreateConnection;
using ncpwire::kDestroyConnection;
using ncpwire::kNoConnection;
using ncpwire::kReply;
using ncpwire::kReplyHeaderSize;
using ncpwire::kRequest;
using ncpwire::kRequestHeaderSize;
using ncpwire::kStatusBadConnection;

// Completion code the requester reports when a server never answered.
inline constexpr uint8_t kNoAnswer = 0xFF;

struct RequestHeader {
    uint16_t type;
    uint8_t sequence;
    uint16_t connection;
    uint8_t task;
};

struct ReplyHeader {
    uint16_t type;
    uint8_t sequence;
    uint16_t connection;
    uint8_t task;
    uint8_t completion;
    uint8_t status;
};

// A request: header, then for kRequest the function byte and its data.
std::vector<uint8_t> encodeRequest(const RequestHeader& h, std::optional<uint8_t> function,
                                   std::span<const uint8_t> data);
std::vector<uint8_t> encodeReply(const ReplyHeader& h, std::span<const uint8_t> data);

std::optional<RequestHeader> decodeRequestHeader(std::span<const uint8_t> packet);
std::optional<ReplyHeader> decodeReplyHeader(std::span<const uint8_t> packet);

}  // namespace platform::ncp
