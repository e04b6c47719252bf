// DOS's time of day held at one moment for as long as the object lives. The toolbox generator mixes
// the time into what it draws, so with a moving clock an input would not take the same path twice.
#pragma once

#include "platform/interrupts.h"

namespace dsfuzz {

class StillClock {
public:
    StillClock()
        : hook_(platform::kDosVector, [](NWRegisterBlock& regs) {
              if (platform::high(regs.ax) != kGetTime) return false;
              regs.cx = 12 << 8;  // 12:00:00.00
              regs.dx = 0;
              platform::succeed(regs);
              return true;
          }) {}

private:
    static constexpr uint8_t kGetTime = 0x2C;
    platform::InterruptHook hook_;
};

}  // namespace dsfuzz
