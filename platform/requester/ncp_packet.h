// NCP packet headers, shared by the requester, the test servers and the server stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::ncp {

inline constexpr uint16_t kCreateConnection = 0x1111;
inline constexpr uint16_t kRequest = 0x2222;
inline constexpr uint16_t kReply = 0x3333;
inline constexpr uint16_t kDestroyConnection = 0x5555;
inline constexpr uint16_t kBusy = 0x9999;  // request being processed: keep waiting

inline constexpr std::size_t kRequestHeaderSize = 6;  // type, sequence, conn low, task, conn high
inline constexpr std::size_t kReplyHeaderSize = 8;    // ... then completion code and connection status

// Connection status bit of a reply: the server knows no such service connection, or not from this sender.
inline constexpr uint8_t kStatusBadConnection = 0x01;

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
