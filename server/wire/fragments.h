// Function 104 subfunction 2: a directory message in fragments. The server hands out one handle per
// message and keeps it for every packet of that message, the request's continuations and the reply's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "server/wire/bytes.h"

namespace dsserver::wire {

inline constexpr std::uint32_t kNoHandle = 0xFFFFFFFF;
inline constexpr std::size_t kFragmentHeader = 5;       // subfunction, handle
inline constexpr std::size_t kMaxPacketData = 514;      // reply data per packet: 522 less the 8-byte reply header
inline constexpr std::size_t kMinPacketData = 16;       // a client asking for less could never be answered
inline constexpr std::size_t kMessageHeader = 20;       // max reply data, size, flags, verb, reply size
inline constexpr std::size_t kMaxRequestMessage = 8 + 65535;  // the client forms the size in 16 bits
inline constexpr std::size_t kMaxVerbData = kMaxRequestMessage - kMessageHeader;
// A message whose packets stop coming is dropped this long after its first packet.
inline constexpr auto kAssemblyLimit = std::chrono::seconds(5);

// The most verb data a request of this verb can need; larger ones are refused at their first packet.
using RequestLimit = std::function<std::size_t(std::uint32_t verb)>;

struct MessageState {
    enum class Phase : std::uint8_t { idle, receiving, sending };
    Phase phase = Phase::idle;
    std::uint32_t handle = kNoHandle;
    Bytes message;              // the request being assembled, or the reply being sent
    std::size_t expected = 0;   // the request's whole length once its size field has arrived
    std::size_t sent = 0;
    std::size_t perPacket = kMaxPacketData;
    std::chrono::steady_clock::time_point started;  // the request's first packet
};

enum class FragmentStep : std::uint8_t {
    continueRequest,  // packet holds the answer asking for the next request packet
    message,          // the request message is whole in state.message
    replyPacket,      // packet holds the next reply packet
    error,            // answer with the NCP completion code; the message is dropped
};

enum class FragmentFault : std::uint8_t {
    none,
    outOfTurn,  // a handle, a continuation or a length that does not fit the message under way
    tooLarge,   // larger than its verb can need
    expired,    // its packets stopped coming for longer than the assembly limit
};

struct FragmentResult {
    FragmentStep step;
    std::uint8_t ncpCompletion = 0;
    FragmentFault fault = FragmentFault::none;
};

// One function 104 packet (after the function byte). newHandle is used when a message begins.
FragmentResult acceptFragment(MessageState& state, std::span<const std::uint8_t> body, std::uint32_t newHandle,
                              Bytes& packet, const RequestLimit& limit, std::chrono::steady_clock::time_point now);

// Drops the request under way (an expired one, or one that makes room for others).
void abandonRequest(MessageState& state);

// Starts sending a reply message and writes its first packet.
void beginReply(MessageState& state, Bytes replyMessage, std::size_t perPacket, Bytes& packet);

// The 20-byte header of a whole request message.
struct MessageHeader {
    std::uint32_t maxReplyData = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
    std::uint32_t verb = 0;
    std::uint32_t replySize = 0;
};
std::optional<MessageHeader> parseMessageHeader(std::span<const std::uint8_t> message);

}  // namespace dsserver::wire
