// Time of day, version and process exit.
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "platform/dos/dos.h"

namespace platform::dos {

// The host's local time: CH hours, CL minutes, DH seconds, DL hundredths.
void getTime(DosState&, NWRegisterBlock& regs) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    regs.cx = static_cast<uint16>(local.tm_hour << 8 | local.tm_min);
    regs.dx = static_cast<uint16>(local.tm_sec << 8 | now.tv_usec / 10000);
    succeed(regs);
}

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
