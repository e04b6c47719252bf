// Character output (02h), direct console input without echo (07h), reading standard input (3Fh on
// handle 0), write to a handle (40h; files are written by the file family) and the device information of
// a handle (4400h).
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/selectors.h"

namespace platform::dos {
namespace {

constexpr uint16 kStdout = 1;
constexpr uint16 kStderr = 2;
constexpr uint8_t kGetDeviceInformation = 0x00;

// Device information bits: a character device, and which of the console's sides it is.
constexpr uint16 kIsDevice = 0x0080;
constexpr uint16 kConsoleInput = 0x0001;
constexpr uint16 kConsoleOutput = 0x0002;
constexpr uint16 kDriveC = 0x0002;  // a file's information holds its drive, 0 for A:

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

// AL = FFh when a key waits. A machine that has none to give idles a moment, as a DOS program polling it
// would spin; end of input is no key.
void inputStatus(DosState& dos, NWRegisterBlock& regs) {
    setLow(regs.ax, dos.console.keyReady() ? 0xFF : 0x00);
}

// Redirected input is read as a file is; a terminal's bytes come as the host's line discipline gives them.
void readStandardInput(DosState& dos, NWRegisterBlock& regs) {
    uint8_t* buffer = resolve(FarPtr{regs.dx, regs.ds}, regs.cx, Access::write);
    if (buffer == nullptr) {
        fail(regs, kErrorInvalidAddress);
        return;
    }
    std::optional<std::size_t> done = dos.console.readInput(std::span<uint8_t>(buffer, regs.cx));
    if (!done) {
        fail(regs, kErrorReadFault);
        return;
    }
    regs.ax = static_cast<uint16>(*done);
    succeed(regs);
}

// The standard handles are the console device while the host's descriptor is a terminal, files when
// they are redirected; the handles of opened files are files on drive C:.
void deviceControl(DosState& dos, NWRegisterBlock& regs) {
    if (low(regs.ax) != kGetDeviceInformation) {
        fail(regs, kErrorInvalidFunction);
        return;
    }
    if (regs.bx <= kStderr) {
        const bool terminal = ::isatty(regs.bx) == 1;
        regs.dx = !terminal ? kDriveC : kIsDevice | (regs.bx == kStandardInput ? kConsoleInput : kConsoleOutput);
    } else if (regs.bx >= kFirstFileHandle && regs.bx < kHandleCount && dos.files[regs.bx] >= 0) {
        regs.dx = kDriveC;
    } else {
        fail(regs, kErrorInvalidHandle);
        return;
    }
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
