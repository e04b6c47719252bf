// Module 10h: the connection table, its numbered items, and searches by item value or by address.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/vlm_services.h"

namespace platform::requester {
namespace {

constexpr uint8_t kTask = 1;

// Kept items are the ones a caller may both read and set as plain 16-bit values; the address and
// the NCP connection number are handled apart from them.
bool isKept(uint8_t number) {
    return std::find(kKeptItems.begin(), kKeptItems.end(), number) != kKeptItems.end();
}

// Tells the server the connection is gone; it is released here whether or not the server hears.
void destroyServiceConnection(RequesterState& state, Connection& c) {
    // Zero means there is no connection number to give up at the server, so nothing is sent.
    if (c.ncpConnection == 0) return;
    auto packet = ncp::encodeRequest({ncp::kDestroyConnection, c.sequence, c.ncpConnection, kTask}, std::nullopt, {});
    const int waitMs = ncpOptionsFor(state).timing.tryTimeoutMs;
    // One attempt, waiting at most one try's timeout, and the reply's content is ignored. Taking
    // the reply also keeps it from being the first thing the next receive from this address finds.
    if (state.transport->send(c.address, packet))
        state.transport->receive(c.address, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs));
}

// A silent server's connection does not count as a connection to its address: whoever connects
// there next tries afresh.
bool matches(const Connection& c, uint8_t number, uint16_t value, const IpxAddress* address) {
    // A null address matches nothing, so such a search ends in kVlmNoMatch.
    if (number == kItemAddress)
        return address != nullptr && c.address == *address && item(c, kItemDistance) != kDistanceSilent;
    return item(c, number) == value;
}

}  // namespace

Connection* connectionAt(RequesterState& state, uint16_t handle) { return state.connections.byVlmHandle(handle); }

// Unlike the search by address in matches, this also returns a connection whose server is marked
// silent. With several to one address, the lowest slot wins.
Connection* connectionTo(RequesterState& state, const IpxAddress& address) {
    for (auto& c : state.connections.slots())
        if (c.inUse && c.address == address) return &c;
    return nullptr;
}

// The connection must be the table's own element, not a copy, because its slot is found from its
// address in memory.
uint16_t handleOf(RequesterState& state, const Connection& c) {
    return ConnectionTable::vlmHandle(*state.connections.slotOf(&c));
}

// An item never set reads as 0 and is not added to the map by reading.
uint16_t item(const Connection& c, uint8_t number) {
    if (number == kItemNcpConnection) return c.ncpConnection;
    auto it = c.items.find(number);
    return it == c.items.end() ? 0 : it->second;
}

void newConnection(RequesterState& state, NWRegisterBlock& regs) {
    auto& slots = state.connections.slots();
    auto free = std::find_if(slots.begin(), slots.end(), [](const Connection& c) { return !c.inUse; });
    if (free == slots.end()) {
        regs.ax = kVlmNoFreeConnection;
        return;
    }
    *free = Connection{};
    free->inUse = true;
    // Zeroing comes first, so that it cannot overwrite the unknown distance set after it.
    for (uint8_t number : kKeptItems) free->items[number] = 0;
    free->items[kItemDistance] = kDistanceUnknown;
    regs.cx = ConnectionTable::vlmHandle(static_cast<std::size_t>(free - slots.begin()));
    regs.ax = kVlmSuccess;
}

void releaseConnection(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = connectionAt(state, regs.cx);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    // The server is told before the slot is cleared, since the message needs the slot's address,
    // sequence and connection number.
    destroyServiceConnection(state, *c);
    *c = Connection{};
    regs.ax = kVlmSuccess;
}

void getItem(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = connectionAt(state, regs.cx);
    uint8_t number = high(regs.bx);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    if (number == kItemAddress) {
        // For the address, DX is the size of the caller's buffer; for the other items DX carries
        // the value back.
        if (regs.dx < kIpxAddressSize) {
            regs.ax = kVlmBufferTooSmall;
            return;
        }
        // The buffer at ES:DI is checked for the full length before anything is copied, so a
        // refused one is left unwritten.
        uint8_t* out = resolve(FarPtr{regs.di, regs.es}, kIpxAddressSize, Access::write);
        if (out == nullptr) {
            regs.ax = kVlmBadBuffer;
            return;
        }
        std::memcpy(out, c->address.bytes.data(), kIpxAddressSize);
        regs.ax = kVlmSuccess;
        return;
    }
    if (!isKept(number) && number != kItemNcpConnection) {
        regs.ax = kVlmNoSuchItem;
        return;
    }
    regs.dx = item(*c, number);
    regs.ax = kVlmSuccess;
}

void setItem(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = connectionAt(state, regs.cx);
    uint8_t number = high(regs.bx);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    if (!isKept(number)) {  // the address and the NCP connection number are the requester's own
        regs.ax = kVlmNoSuchItem;
        return;
    }
    // The value is stored as given, with no range check, and later searches compare against it
    // exactly.
    c->items[number] = regs.dx;
    regs.ax = kVlmSuccess;
}

void searchConnections(RequesterState& state, NWRegisterBlock& regs) {
    uint8_t number = high(regs.bx);
    if (!isKept(number) && number != kItemNcpConnection && number != kItemAddress) {
        regs.ax = kVlmNoSuchItem;
        return;
    }
    IpxAddress wanted;
    const IpxAddress* address = nullptr;
    // In an address search the low byte of DX is the address length; otherwise DX is the value
    // sought. A wrong length is not reported as an error: the address stays null and no connection
    // matches.
    if (number == kItemAddress && low(regs.dx) == kIpxAddressSize) {
        const uint8_t* bytes = resolve(FarPtr{regs.di, regs.es}, kIpxAddressSize, Access::read);
        if (bytes == nullptr) {
            regs.ax = kVlmBadBuffer;
            return;
        }
        std::memcpy(wanted.bytes.data(), bytes, kIpxAddressSize);
        address = &wanted;
    }
    auto& slots = state.connections.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        uint16_t handle = ConnectionTable::vlmHandle(i);
        // CX is where the search resumes. A caller that got handle 2 and passes it back is shown
        // only handles above 2, so repeated calls walk through the matches in slot order.
        if (handle <= regs.cx || !slots[i].inUse) continue;
        if (matches(slots[i], number, regs.dx, address)) {
            regs.cx = handle;
            regs.ax = kVlmSuccess;
            return;
        }
    }
    // CX is cleared here, so a caller stepping through matches must test AX before passing CX
    // back.
    regs.cx = 0;
    regs.ax = kVlmNoMatch;
}

void serverName(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = connectionAt(state, regs.cx);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    // The name is cut to leave room for its terminating zero. No buffer size is read from the
    // registers, so the caller must have room for the name and the zero: 6 bytes for a 5-character
    // name.
    std::size_t length = std::min(c->serverName.size(), kServerNameSize - 1);
    uint8_t* out = resolve(FarPtr{regs.di, regs.es}, length + 1, Access::write);
    if (out == nullptr) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    std::memcpy(out, c->serverName.data(), length);
    out[length] = 0;
    regs.ax = kVlmSuccess;
}

}  // namespace platform::requester
