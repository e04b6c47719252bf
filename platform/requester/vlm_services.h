// The services of the connection (10h), directory server (30h) and directory (32h) modules, and the
// lookups they share. Registers carry handles, items and values; buffers are reached only through
// platform::resolve with the length the service is about to touch.
#pragma once

#include "platform/interrupts.h"
#include "platform/requester/requester_state.h"
#include "platform/requester/vlm.h"

namespace platform::requester {

// Module 10h: the connection table.
void newConnection(RequesterState& state, NWRegisterBlock& regs);       // 4: CX = new handle
void releaseConnection(RequesterState& state, NWRegisterBlock& regs);   // 6: CX = handle
void getItem(RequesterState& state, NWRegisterBlock& regs);             // 7: CX, BH = item -> DX
void setItem(RequesterState& state, NWRegisterBlock& regs);             // 8: CX, BH = item, DX = value
void searchConnections(RequesterState& state, NWRegisterBlock& regs);   // 0Ah: CX after, BH, DX -> CX
void serverName(RequesterState& state, NWRegisterBlock& regs);          // 0Dh: CX, ES:DI = 48-byte buffer

// Module 30h.
void preferredServer(RequesterState& state, NWRegisterBlock& regs);     // 0Fh: BX = 2, DX = 32h -> CX

// Module 32h.
void connectByAddress(RequesterState& state, NWRegisterBlock& regs);    // 6: DL kind, DS:SI address -> CX
void directorySettings(RequesterState& state, NWRegisterBlock& regs);   // 0Ch: by BX

// Lookups shared by the modules.
Connection* connectionAt(RequesterState& state, uint16_t handle);
Connection* connectionTo(RequesterState& state, const IpxAddress& address);
uint16_t handleOf(RequesterState& state, const Connection& c);
uint16_t item(const Connection& c, uint8_t number);

}  // namespace platform::requester
