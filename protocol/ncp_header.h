// The NCP packet header over UDP, as both ends of the wire write and read it: the requester and the
// directory server each include this, so neither can drift from the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ncpwire {

// Packet types (big-endian in the first two bytes).
inline constexpr std::uint16_t kCreateConnection = 0x1111;
inline constexpr std::uint16_t kRequest = 0x2222;
inline constexpr std::uint16_t kReply = 0x3333;
inline constexpr std::uint16_t kDestroyConnection = 0x5555;
inline constexpr std::uint16_t kBusy = 0x9999;  // request being processed: keep waiting

inline constexpr std::size_t kRequestHeaderSize = 6;  // type, sequence, conn low, task, conn high
inline constexpr std::size_t kReplyHeaderSize = 8;    // ... then completion code and connection status

// The connection number a create request carries; the server never hands it out.
inline constexpr std::uint16_t kNoConnection = 0xFFFF;

// Connection status bit of a reply: the server knows no such service connection, or not from this sender.
inline constexpr std::uint8_t kStatusBadConnection = 0x01;

}  // namespace ncpwire
