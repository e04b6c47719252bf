// NCP over UDP as the server sees it: the request header in, the reply header out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/ncp_header.h"

namespace dsserver::wire {

using ncpwire::kCreateConnection;
using ncpwire::kDestroyConnection;
using ncpwire::kNoConnection;
using ncpwire::kReply;
using ncpwire::kReplyHeaderSize;
using ncpwire::kRequest;
using ncpwire::kRequestHeaderSize;
using ncpwire::kStatusBadConnection;

inline constexpr std::uint8_t kFunctionDirectory = 104;
inline constexpr std::uint8_t kSubfunctionFragment = 2;

// NCP completion codes of the packet level (the directory's own codes travel inside its messages).
inline constexpr std::uint8_t kNcpOk = 0x00;
inline constexpr std::uint8_t kNcpUnknownFunction = 0xFB;  // a function other than 104, or subfunction other than 2
inline constexpr std::uint8_t kNcpBadFragment = 0xFE;      // a fragment handle or continuation out of turn, or too long
inline constexpr std::uint8_t kNcpBadConnection = 0xFF;    // unknown connection number, or not the peer that made it
inline constexpr std::uint8_t kNcpNoConnectionsLeft = 0xF9;  // every connection number of this worker in use

struct NcpRequest {
    std::uint16_t type = 0;
    std::uint8_t sequence = 0;
    std::uint16_t connection = 0;
    std::uint8_t task = 0;
    std::span<const std::uint8_t> body;  // for 2222h: the function byte and its data
};

std::optional<NcpRequest> parseRequest(std::span<const std::uint8_t> datagram);

// Writes the 8-byte reply header answering the request; out has room for it.
void writeReplyHeader(std::span<std::uint8_t> out, const NcpRequest& request, std::uint16_t connection,
                      std::uint8_t completion, std::uint8_t status);

}  // namespace dsserver::wire
