/*
 * Hands interrupts 21h and 2Fh and far calls on to the platform layer, with the registers passed
 * by reference.
 */
#include "client/requester/interrupts.h"

#include "runtime/interrupts.h"

namespace nwreq {

void int21(NWRegisterBlock& regs) { platform::int21(regs); }

void int2F(NWRegisterBlock& regs) { platform::int2F(regs); }

bool farCall(FarPtr entry, NWRegisterBlock& regs, std::span<const uint16> pushed) {
    return platform::farCall(entry, regs, pushed);
}

}  // namespace nwreq
