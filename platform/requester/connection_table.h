// The requester's connection table. The shell sees the first eight slots as connection numbers 1 to 8;
// the VLM requester names every slot by a handle above 8.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/requester/ipx_address.h"

namespace platform::requester {

inline constexpr std::size_t kShellConnections = 8;
inline constexpr std::size_t kConnectionSlots = 16;
inline constexpr uint16_t kFirstVlmHandle = 9;
inline constexpr std::size_t kShellEntrySize = 32;

struct Connection {
    bool inUse = false;
    std::string serverName;
    IpxAddress address;
    uint16_t ncpConnection = 0;  // 0 until the server has given one
    uint8_t sequence = 0;
    // The server answered on this connection while this program ran (not kept in the state file):
    // should it forget the connection later, it may have done so in the middle of a request.
    bool answeredHere = false;
    std::map<uint8_t, uint16_t> items;  // the numbered connection items the VLM modules keep
};

class ConnectionTable {
public:
    std::array<Connection, kConnectionSlots>& slots() { return slots_; }

    Connection* byShellNumber(uint16_t number);  // 1 to 8
    Connection* byVlmHandle(uint16_t handle);    // kFirstVlmHandle and up
    static uint16_t vlmHandle(std::size_t slot) { return static_cast<uint16_t>(slot + kFirstVlmHandle); }
    std::optional<std::size_t> slotOf(const Connection* c) const;

    // The shell's view: eight 32-byte entries, first byte non-zero for a connection in use.
    void renderShellTable(std::array<uint8_t, kShellConnections * kShellEntrySize>& out) const;

private:
    std::array<Connection, kConnectionSlots> slots_{};
};

}  // namespace platform::requester
