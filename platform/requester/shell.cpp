/*
 * Serves a few interrupt 21h functions out of the requester's state. The installed handler looks
 * AH and AL up in a table, lets the first matching row's service work on the registers and reports
 * whether one was found. The services share the preferred connection number, so a preference set
 * by one call steers the later requests.
 */
#include "platform/requester/shell.h"

#include <array>
#include <cstring>

#include "platform/requester/ncp_client.h"
#include "platform/requester/ncp_packet.h"

namespace platform::requester {
namespace {

constexpr std::array kShellServices = {
    ShellServiceEntry{0xDC, 0, true, connectionNumber},
    ShellServiceEntry{0xEF, 0x03, false, connectionTable},
    ShellServiceEntry{0xF0, 0x00, false, setPreferredConnection},
    ShellServiceEntry{0xF2, 0, true, ncpPassThrough},
};

// The connection a request goes to: the preferred one while it is in use, else the first in use.
Connection* currentConnection(RequesterState& state) {
    if (Connection* c = state.connections.byShellNumber(state.preferredShellConnection)) return c;
    for (uint16_t n = 1; n <= kShellConnections; ++n)
        if (Connection* c = state.connections.byShellNumber(n)) return c;
    return nullptr;
}

}  // namespace

void connectionNumber(RequesterState& state, NWRegisterBlock& regs) {
    Connection* c = currentConnection(state);
    // Slots count from 0, shell numbers from 1. Slot 4 gives n = 5: AL is 5, CL '0' and CH '5', so
    // CX is 3530h; without a connection CX is 3030h.
    uint16_t n = c ? static_cast<uint16_t>(*state.connections.slotOf(c) + 1) : 0;
    setLow(regs.ax, static_cast<uint8_t>(n));
    // The station number in two ASCII digits; never zero, which is how programs tell the shell is there.
    regs.cx = static_cast<uint16_t>(('0' + n % 10) << 8 | ('0' + n / 10 % 10));
}

void connectionTable(RequesterState& state, NWRegisterBlock& regs) {
    state.connections.renderShellTable(state.shellTable);
    regs.es = state.shellTableMapping.selector();
    regs.si = 0;
    succeed(regs);
}

void setPreferredConnection(RequesterState& state, NWRegisterBlock& regs) {
    uint8_t n = low(regs.dx);
    // A number past the table is stored as 0 rather than refused, and the caller sees success
    // either way.
    state.preferredShellConnection = n <= kShellConnections ? n : 0;
    succeed(regs);
}

void ncpPassThrough(RequesterState& state, NWRegisterBlock& regs) {
    const uint8_t* request = resolve(FarPtr{regs.si, regs.ds}, regs.cx, Access::read);
    uint8_t* reply = resolve(FarPtr{regs.di, regs.es}, regs.dx, Access::write);
    Connection* c = currentConnection(state);
    if (request == nullptr || reply == nullptr || c == nullptr) {
        setLow(regs.ax, ncp::kNoAnswer);
        regs.dx = 0;
        return;
    }
    NcpResult r = ncpRequest(*state.transport, *c, low(regs.ax), std::span<const uint8_t>(request, regs.cx),
                             ncpOptionsFor(state));
    // DX comes in as the buffer's size and goes out as the count copied: a 100-byte answer to a
    // 64-byte buffer leaves 64.
    std::size_t n = std::min<std::size_t>(r.data.size(), regs.dx);
    if (n != 0) std::memcpy(reply, r.data.data(), n);
    regs.dx = static_cast<uint16_t>(n);
    setLow(regs.ax, r.completion);
}

InterruptHook hookShell(RequesterState& state) {
    // The handler keeps this pointer, so the state must outlive the returned hook.
    RequesterState* s = &state;
    return InterruptHook(kDosVector, [s](NWRegisterBlock& regs) {
        for (const auto& entry : kShellServices) {
            if (entry.function == high(regs.ax) && (entry.anySubfunction || entry.subfunction == low(regs.ax))) {
                entry.service(*s, regs);
                return true;
            }
        }
        return false;
    });
}

}  // namespace platform::requester
