// Character output (02h), direct console input without echo (07h), write to a handle (40h; files are
// written by the file family).
#include "platform/dos/dos.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

constexpr uint16 kStdout = 1;
constexpr uint16 kStderr = 2;

}  // namespace

void displayChar(DosState& dos, NWRegisterBlock& regs) {
    uint8_t c = low(regs.dx);
    dos.console.write(kStdout, std::span<const uint8_t>(&c, 1));
    setLow(regs.ax, c);
}

// End of input is reported with the carry set, which no key can produce.
void directInputNoEcho(DosState& dos, NWRegisterBlock& regs) {
    std::optional<uint8_t> key = dos.console.readKey();
    if (!key) {
        fail(regs, kErrorReadFault);
        return;
    }
    setLow(regs.ax, *key);
    succeed(regs);
}

void writeHandle(DosState& dos, NWRegisterBlock& regs) {
    if (regs.bx >= kFirstFileHandle) {
        writeFileHandle(dos, regs);
        return;
    }
    if (regs.bx != kStdout && regs.bx != kStderr) {
        fail(regs, kErrorInvalidHandle);
        return;
    }
    const uint8_t* data = resolve(FarPtr{regs.dx, regs.ds}, regs.cx, Access::read);
    if (data == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    if (!dos.console.write(regs.bx, std::span<const uint8_t>(data, regs.cx))) {
        fail(regs, kErrorAccessDenied);
        return;
    }
    regs.ax = regs.cx;
    succeed(regs);
}

}  // namespace platform::dos
