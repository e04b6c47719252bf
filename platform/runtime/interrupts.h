// Software interrupts and far calls, as a program on the workstation issues them: DOS and its console
// on interrupt 21h, the multiplex interrupt 2Fh, and the far entries resident programs register.
#pragma once

#include <cstdint>
#include <span>

#include "dstypes.h"

namespace platform {

inline constexpr uint8_t kDosVector = 0x21;
inline constexpr uint8_t kMultiplexVector = 0x2F;

// Issues a software interrupt. A request no handler serves returns with the registers unchanged.
void interrupt(uint8_t vector, NWRegisterBlock& regs);

// Far-calls an entry; false when no entry lives at that address (the call is not made).
bool farCall(FarPtr entry, NWRegisterBlock& regs, std::span<const uint16> pushed);

// Interrupt 21h: DOS, its files and its console.
inline void int21(NWRegisterBlock& regs) { interrupt(kDosVector, regs); }

// Interrupt 2Fh: the multiplex interrupt, where resident programs answer.
inline void int2F(NWRegisterBlock& regs) { interrupt(kMultiplexVector, regs); }

// Carry set: the service failed, and AX holds its error.
inline bool carrySet(const NWRegisterBlock& regs) { return (regs.flags & NW_CARRY_FLAG) != 0; }

}  // namespace platform
