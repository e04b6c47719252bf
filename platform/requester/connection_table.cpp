/*
 * Finds a connection slot by either of two numberings, and draws the first eight slots as the byte
 * table the shell shows. Both lookups return a pointer into the table's own array, so changes made
 * through it reach the table.
 */
#include "platform/requester/connection_table.h"

#include <algorithm>

namespace platform::requester {
namespace {

constexpr uint8_t kEntryInUse = 0xFF;

}  // namespace

Connection* ConnectionTable::byShellNumber(uint16_t number) {
    if (number < 1 || number > kShellConnections) return nullptr;
    Connection& c = slots_[number - 1];
    return c.inUse ? &c : nullptr;
}

Connection* ConnectionTable::byVlmHandle(uint16_t handle) {
    // Handles 9 to 24 name slots 0 to 15, so handle 9 and shell number 1 are the same connection.
    if (handle < kFirstVlmHandle || std::size_t(handle - kFirstVlmHandle) >= kConnectionSlots) return nullptr;
    Connection& c = slots_[handle - kFirstVlmHandle];
    return c.inUse ? &c : nullptr;
}

// Compares addresses, not contents, so a copy of a slot is not found.
std::optional<std::size_t> ConnectionTable::slotOf(const Connection* c) const {
    for (std::size_t i = 0; i < kConnectionSlots; ++i)
        if (&slots_[i] == c) return i;
    return std::nullopt;
}

// Entry layout: in-use flag, order number, the server's network, node and socket, the NCP connection
// number (low, high), then zeros.
void ConnectionTable::renderShellTable(std::array<uint8_t, kShellConnections * kShellEntrySize>& out) const {
    out.fill(0);
    for (std::size_t i = 0; i < kShellConnections; ++i) {
        const Connection& c = slots_[i];
        if (!c.inUse) continue;
        uint8_t* e = out.data() + i * kShellEntrySize;
        e[0] = kEntryInUse;
        e[1] = static_cast<uint8_t>(i + 1);
        std::copy(c.address.bytes.begin(), c.address.bytes.end(), e + 2);
        // Number 0x0123 is stored as 23 01.
        e[14] = static_cast<uint8_t>(c.ncpConnection);
        e[15] = static_cast<uint8_t>(c.ncpConnection >> 8);
    }
}

}  // namespace platform::requester
