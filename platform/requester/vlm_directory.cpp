// Module 32h: the directory module. Connections made by address, the default name context, the task
// data store, the resource setting and address announcements.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"
#include "platform/requester/vlm_services.h"

namespace platform::requester {
namespace {

constexpr uint16_t kNoAnswer = kVlmNcpBase | ncp::kNoAnswer;

bool readAddress(const NWRegisterBlock& regs, IpxAddress& out) {
    const uint8_t* bytes = resolve(FarPtr{regs.si, regs.ds}, kIpxAddressSize, Access::read);
    if (bytes == nullptr) return false;
    std::memcpy(out.bytes.data(), bytes, kIpxAddressSize);
    return true;
}

// The server hands out a service connection; then the directory module owns it and it is set up.
bool setUp(RequesterState& state, Connection& c) {
    if (c.ncpConnection == 0 && !createServiceConnection(*state.transport, c, ncpOptionsFor(state))) return false;
    c.items[kItemStatus] = kStatusAttached;
    c.items[kItemOwner] = kOwnerDirectory;
    if (item(c, kItemTransport) == 0) c.items[kItemTransport] = kTransportIpx;
    c.items[kItemSetUp] = 1;
    return true;
}

// A connection made by module 10h, function 4 and not addressed yet.
Connection* pendingConnection(RequesterState& state) {
    for (auto& c : state.connections.slots())
        if (c.inUse && c.address == IpxAddress{} && item(c, kItemSetUp) == 0) return &c;
    return nullptr;
}

void nameContext(RequesterState& state, NWRegisterBlock& regs) {
    std::size_t needed = state.nameContext.size() + 1;
    if (needed > regs.cx) {
        regs.ax = kVlmBufferTooSmall;
        return;
    }
    uint8_t* out = resolve(FarPtr{regs.di, regs.es}, needed, Access::write);
    if (out == nullptr) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    std::memcpy(out, state.nameContext.c_str(), needed);
    regs.ax = kVlmSuccess;
}

void readTds(RequesterState& state, NWRegisterBlock& regs) {
    const TdsEntry* e = state.tds.find(regs.dx);
    uint16_t wanted = regs.cx;
    regs.cx = 0;
    if (e == nullptr) {
        regs.ax = kVlmNoSuchTag;
        return;
    }
    std::size_t n = regs.si >= e->bytes.size() ? 0 : std::min<std::size_t>(wanted, e->bytes.size() - regs.si);
    uint8_t* out = n == 0 ? nullptr : resolve(FarPtr{regs.di, regs.es}, n, Access::write);
    if (n != 0 && out == nullptr) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    if (n != 0) std::memcpy(out, e->bytes.data() + regs.si, n);
    regs.cx = static_cast<uint16_t>(n);
    regs.ax = kVlmSuccess;
}

void writeTds(RequesterState& state, NWRegisterBlock& regs) {
    const uint8_t* data = regs.cx == 0 ? nullptr : resolve(FarPtr{regs.si, regs.ds}, regs.cx, Access::read);
    if (regs.cx != 0 && data == nullptr) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    std::span<const uint8_t> bytes(data, data ? regs.cx : 0);
    // Key retrieval leaves its pad behind the login record: a secret of the session, kept in memory.
    const bool loginPad = regs.dx == kLoginRecordTag && regs.di == kLoginPadOffset && bytes.size() == kLoginPadBytes;
    const bool written = loginPad ? state.tds.writeLoginPad(bytes) : state.tds.write(regs.dx, regs.di, bytes);
    regs.ax = written ? kVlmSuccess : kVlmStoreFull;
}

void changeResource(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = connectionAt(state, regs.cx);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    c->items[kItemResource] = low(regs.dx);
    regs.ax = kVlmSuccess;
}

void announceAddress(RequesterState& state, NWRegisterBlock& regs) {
    IpxAddress address;
    if (!readAddress(regs, address)) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    Connection* c = connectionTo(state, address);
    if (c == nullptr) {
        regs.ax = kVlmInvalidConnection;
        return;
    }
    regs.ax = setUp(state, *c) ? kVlmSuccess : kNoAnswer;
}

struct DirectorySetting {
    uint16_t bx;
    VlmService service;
};

constexpr std::array kDirectorySettings = {
    DirectorySetting{0, nameContext},
    DirectorySetting{2, readTds},
    DirectorySetting{3, writeTds},
    DirectorySetting{5, changeResource},
    DirectorySetting{6, announceAddress},
};

}  // namespace

void directorySettings(RequesterState& state, NWRegisterBlock& regs) {
    for (const auto& s : kDirectorySettings) {
        if (s.bx == regs.bx) {
            s.service(state, regs);
            return;
        }
    }
    regs.ax = kVlmNoSuchFunction;
}

// Finds the connection to the address, or takes the one the caller just made (or a fresh slot) and
// has the server give it a service connection. A connection that cannot be reached stays unaddressed.
void connectByAddress(RequesterState& state, NWRegisterBlock& regs) {
    IpxAddress address;
    if (!readAddress(regs, address)) {
        regs.ax = kVlmBadBuffer;
        return;
    }
    // A silent server's connection is set up again: its server must answer first.
    if (Connection* known = connectionTo(state, address);
        known && item(*known, kItemSetUp) != 0 && item(*known, kItemDistance) != kDistanceSilent) {
        regs.cx = handleOf(state, *known);
        regs.ax = kVlmSuccess;
        return;
    }
    Connection* c = connectionTo(state, address);
    bool fresh = false, pending = false;
    if (c == nullptr && (c = pendingConnection(state)) != nullptr) pending = true;
    if (c == nullptr) {
        NWRegisterBlock made{};
        newConnection(state, made);
        if (made.ax != kVlmSuccess) {
            regs.ax = made.ax;
            return;
        }
        c = connectionAt(state, made.cx);
        fresh = true;
    }
    c->address = address;
    if (!setUp(state, *c)) {
        if (fresh) *c = Connection{};
        if (pending) c->address = IpxAddress{};
        regs.ax = kNoAnswer;
        return;
    }
    noteAnswer(state, *c);
    regs.cx = handleOf(state, *c);
    regs.ax = kVlmSuccess;
}

}  // namespace platform::requester
