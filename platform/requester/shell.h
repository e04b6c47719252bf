// The shell's services on interrupt 21h, in front of DOS.
#pragma once

#include "platform/interrupts.h"
#include "platform/requester/requester_state.h"

namespace platform::requester {

using ShellService = void (*)(RequesterState& state, NWRegisterBlock& regs);

struct ShellServiceEntry {
    uint8_t function;  // AH
    uint8_t subfunction;
    bool anySubfunction;
    ShellService service;
};

void connectionNumber(RequesterState& state, NWRegisterBlock& regs);     // DCh
void connectionTable(RequesterState& state, NWRegisterBlock& regs);      // EF03h
void setPreferredConnection(RequesterState& state, NWRegisterBlock& regs);  // F000h
void ncpPassThrough(RequesterState& state, NWRegisterBlock& regs);       // F2xxh

// Hooks interrupt 21h for as long as the result lives.
InterruptHook hookShell(RequesterState& state);

}  // namespace platform::requester
