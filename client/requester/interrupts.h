// The boundary to the resident requester and DOS: the only code of the client that issues interrupts
// and far calls, and that turns a buffer into a segmented address a resident program can use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dstypes.h"

namespace nwreq {

void int21(NWRegisterBlock& regs);
void int2F(NWRegisterBlock& regs);

// Far-calls a resident entry with the words pushed in this order; false when nothing lives there.
bool farCall(FarPtr entry, NWRegisterBlock& regs, std::span<const uint16> pushed);

inline bool carrySet(const NWRegisterBlock& regs) { return (regs.flags & NW_CARRY_FLAG) != 0; }

}  // namespace nwreq
