/*
 * Fills the passwords in order, one line each, from whichever source standard input turns out to
 * be. The source is determined once: at the console lines go through enterPassword, otherwise they
 * are read through DOS calls. The first fault ends the reading and wipes all the passwords,
 * including those already filled.
 */
#include "command/dspasswd/standard_input.h"

#include <optional>

#include "runtime/interrupts.h"
#include "runtime/selectors.h"
#include "command/dspasswd/terminal.h"

namespace dspasswd {
namespace {

constexpr uint16_t kReadHandle = 0x3F00;
constexpr uint16_t kDeviceInformation = 0x4400;
constexpr uint16_t kStandardInput = 0;
constexpr uint16_t kIsDevice = 0x0080;
constexpr uint16_t kConsoleInput = 0x0001;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

bool inputIsConsole() {
    NWRegisterBlock regs{};
    regs.ax = kDeviceInformation;
    regs.bx = kStandardInput;
    platform::int21(regs);
    // Both bits are needed: for a file the low bits hold the drive number, so a file on drive B
    // has bit 0 set as well, and a device such as NUL is not the console.
    return !platform::carrySet(regs) && (regs.dx & (kIsDevice | kConsoleInput)) == (kIsDevice | kConsoleInput);
}

enum class Byte { read, ended, failed };

Byte readByte(char& byte) {
    uint8_t value = 0;
    platform::Mapping buffer(&value, 1);
    if (!buffer.valid()) return Byte::failed;
    NWRegisterBlock regs{};
    regs.ax = kReadHandle;
    regs.bx = kStandardInput;
    regs.cx = 1;
    regs.ds = buffer.selector();
    regs.dx = 0;
    platform::int21(regs);
    if (platform::carrySet(regs)) return Byte::failed;
    // DOS reports the end of a file as a successful read of no bytes, so the carry flag has to be
    // tested first.
    if (regs.ax == 0) return Byte::ended;
    byte = static_cast<char>(value);
    value = 0;
    return Byte::read;
}

// One line into the password; nothing when it was read whole.
std::optional<Lines> readLine(Password& password) {
    bool sawAny = false;
    bool carriageReturn = false;  // held back until what follows it is known
    for (;;) {
        char byte = 0;
        switch (readByte(byte)) {
            case Byte::failed: return Lines::readFailed;
            case Byte::ended:
                // Only an end before any byte is a missing line; a lone line feed gives an empty
                // password.
                if (!sawAny) return Lines::tooFew;
                if (carriageReturn && !password.append(kCarriageReturn)) return Lines::tooLong;
                return std::nullopt;
            case Byte::read: break;
        }
        sawAny = true;
        if (byte == kLineFeed) return std::nullopt;
        // A held carriage return that no line feed follows belongs to the password. "ab", two
        // carriage returns and a line feed give "ab" and one carriage return; the second goes with
        // the line feed.
        if (carriageReturn && !password.append(kCarriageReturn)) return Lines::tooLong;
        carriageReturn = byte == kCarriageReturn;
        if (carriageReturn) continue;
        if (byte == '\0') return Lines::zeroByte;
        if (!password.append(byte)) return Lines::tooLong;
    }
}

std::optional<Lines> typeLine(Password& password) {
    // The empty prompt makes enterPassword print none, even when it starts again after a key it
    // refuses.
    switch (enterPassword("", password)) {
        case Entry::entered: return std::nullopt;
        case Entry::interrupted: return Lines::interrupted;
        case Entry::quit: return Lines::quit;
        case Entry::tooLong: return Lines::tooLong;
        case Entry::inputEnded: return Lines::tooFew;
        case Entry::outputFailed: return Lines::readFailed;
    }
    return Lines::readFailed;
}

}  // namespace

LinesRead readPasswordLines(std::span<Password* const> passwords) {
    const bool console = inputIsConsole();
    int line = 0;
    for (Password* password : passwords) {
        ++line;
        password->wipe();
        std::optional<Lines> fault = console ? typeLine(*password) : readLine(*password);
        if (fault) {
            for (Password* p : passwords) p->wipe();
            return LinesRead{*fault, line};
        }
    }
    return LinesRead{Lines::read, line};
}

}  // namespace dspasswd
