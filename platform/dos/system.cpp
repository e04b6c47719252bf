// Version and process exit.
#include <cstdlib>

#include "platform/dos/dos.h"

namespace platform::dos {

void getVersion(DosState& dos, NWRegisterBlock& regs) {
    regs.ax = static_cast<uint16>(dos.settings.dosMinor << 8 | dos.settings.dosMajor);
    regs.bx = 0;  // OEM 0, no version flags
    regs.cx = 0;
}

void terminate(DosState& dos, NWRegisterBlock& regs) {
    dos.console.flush();
    std::exit(low(regs.ax));
}

}  // namespace platform::dos
