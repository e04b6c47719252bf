/*
 * Wraps DOS interrupt 21h for the commands: a register block is filled, the interrupt issued and
 * the answer read back from the registers. Text for both output streams goes through one write
 * loop, and the number printers build on it, so a failed write comes back as false at whichever
 * level it was asked for. Nothing is buffered here between calls.
 */
#include "command/console.h"

#include <charconv>

#include "runtime/interrupts.h"
#include "runtime/selectors.h"

namespace dspass {
namespace {

constexpr uint16_t kWriteHandle = 0x4000;
constexpr uint16_t kDirectInputNoEcho = 0x0700;
constexpr uint16_t kInputStatus = 0x0B00;
constexpr uint16_t kGetTime = 0x2C00;
constexpr uint8_t kKeyWaiting = 0xFF;
constexpr uint16_t kTerminate = 0x4C00;
constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;

bool writeTo(uint16_t handle, std::string_view text) {
    while (!text.empty()) {
        platform::Mapping buffer(static_cast<const void*>(text.data()), text.size());
        if (!buffer.valid()) return false;
        NWRegisterBlock regs{};
        regs.ax = kWriteHandle;
        regs.bx = handle;
        regs.cx = static_cast<uint16_t>(text.size());
        regs.ds = buffer.selector();
        regs.dx = 0;
        platform::int21(regs);
        // DOS can write fewer bytes than asked, on a full disk for one, without setting carry. A
        // count of zero is therefore a failure too; without that test the loop would never end.
        if (platform::carrySet(regs) || regs.ax == 0 || regs.ax > text.size()) return false;
        // A short write is not a failure: the rest is mapped afresh and written in the next round.
        text.remove_prefix(regs.ax);
    }
    return true;
}

}  // namespace

bool print(std::string_view text) { return writeTo(kStandardOutput, text); }

bool printError(std::string_view text) { return writeTo(kStandardError, text); }

bool printHex4(uint16_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    char text[4];
    // Digits are filled from the right, lowest four bits first: 0x1F gives F, 1, 0, 0 and reads
    // 001F.
    for (int i = 3; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
    return print(std::string_view(text, sizeof text));
}

bool printDecimal(int value, int digits) {
    char number[16];
    auto [end, ec] = std::to_chars(number, number + sizeof number, value);
    if (ec != std::errc()) return false;
    std::string_view text(number, static_cast<std::size_t>(end - number));
    // The width counts the sign, and the zeros go after it: -2 in four places is "-002".
    const int pad = digits - static_cast<int>(text.size());
    if (value < 0) {
        if (!print("-")) return false;
        text.remove_prefix(1);
    }
    for (int i = 0; i < pad; ++i)
        if (!print("0")) return false;
    return print(text);
}

std::optional<uint8_t> readKey() {
    NWRegisterBlock regs{};
    regs.ax = kDirectInputNoEcho;
    platform::int21(regs);
    if (platform::carrySet(regs)) return std::nullopt;
    return static_cast<uint8_t>(regs.ax & 0xFF);
}

bool keyWaiting() {
    NWRegisterBlock regs{};
    regs.ax = kInputStatus;
    platform::int21(regs);
    return (regs.ax & 0xFF) == kKeyWaiting;
}

long timeOfDay() {
    NWRegisterBlock regs{};
    regs.ax = kGetTime;
    platform::int21(regs);
    const long hours = regs.cx >> 8, minutes = regs.cx & 0xFF, seconds = regs.dx >> 8, hundredths = regs.dx & 0xFF;
    // 01:02:03.04 gives ((1 * 60 + 2) * 60 + 3) * 100 + 4 = 372304. The count falls back to 0 at
    // midnight.
    return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}

void exitWith(int status) {
    NWRegisterBlock regs{};
    // DOS takes the status in AL, so just the low byte survives: 130 stays 130, while 256 would
    // end as 0.
    regs.ax = static_cast<uint16_t>(kTerminate | (status & 0xFF));
    platform::int21(regs);
    __builtin_unreachable();
}

}  // namespace dspass
