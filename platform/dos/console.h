// The console: standard output and error, and the keyboard read one key at a time without echo.
// On a terminal the keyboard is read in raw mode (terminal_mode.h) and the terminal's escape sequences
// for arrows and function keys become DOS extended keys (a zero, then the scan code); a terminal that
// speaks UTF-8 has its letters delivered as the code page's bytes, as a DOS keyboard delivers them, and a
// character the code page lacks as the one byte kUnmappableKey. From a pipe, bytes pass as they are,
// except that a line feed, a carriage return, or the two together are one Enter key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/code_page_keyboard.h"
#include "platform/dos/terminal_mode.h"

namespace platform::dos {

// What the keyboard delivers for a character the code page lacks. A terminal in raw mode never sends it
// as a key of its own (its Delete key arrives as Backspace), and it is one byte, so it takes the place
// of one character; the substitute character 1Ah would be Ctrl-Z.
inline constexpr uint8_t kUnmappableKey = 0x7F;

// Turns the bytes a terminal sends into the keys DOS delivers. A sequence cut short by a pause (flush)
// comes out as the bytes it was, so a lone Escape is the Escape key. With a keyboard, a UTF-8 character
// becomes the code page's bytes for it; one the code page lacks, or bytes that are no character, become
// kUnmappableKey.
class KeyTranslator {
public:
    void feed(uint8_t byte, std::deque<uint8_t>& keys);
    void flush(std::deque<uint8_t>& keys);
    bool pending() const { return inEscape_ || !character_.empty(); }
    void useKeyboard(CodePageKeyboard* keyboard) { keyboard_ = keyboard; }

private:
    void feedCharacter(uint8_t byte, std::deque<uint8_t>& keys);

    bool inEscape_ = false;
    std::string sequence_;
    CodePageKeyboard* keyboard_ = nullptr;
    std::string character_;  // the UTF-8 character being gathered
};

class Console {
public:
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The code page the keyboard delivers letters in.
    void setCodePage(uint16_t codePage) { codePage_ = codePage; }

    // A program has started at the workstation: from now on the terminal does not echo what is typed.
    void quietKeyboard() { terminal_.enter(KeyboardMode::quiet); }

    // The next byte of the keyboard; nothing at end of input.
    std::optional<uint8_t> readKey();
    // Whether readKey has a key at once; waits a moment for one when none is there yet.
    bool keyReady();

    // Reads standard input as a file is read: queued test keys first, then the host's bytes as they are,
    // until the buffer is full or input ends. The count read; nothing when the read failed.
    std::optional<std::size_t> readInput(std::span<uint8_t> buffer);

    // Writes all bytes to a host descriptor (1 or 2); false when the write fails.
    bool write(int descriptor, std::span<const uint8_t> bytes);
    void flush() {}

#if DSPASS_TEST_SWITCHES
    // Keys queued by tests ahead of the real input; with endAfter, input ends once they are read.
    void pushKeys(std::span<const uint8_t> keys, bool endAfter);
#endif

private:
    void enterRawMode();
    std::optional<uint8_t> readHostByte(int timeoutMs);
    void takeHostByte(uint8_t byte);
    void warnOfTerminalBytes();

    std::deque<uint8_t> pending_;
    bool rawChecked_ = false;
    bool atEnd_ = false;
    bool endAfterPushed_ = false;
    bool afterCarriageReturn_ = false;  // from a pipe: a line feed right after it is the same Enter
    bool warnedOfTerminalBytes_ = false;
    uint16_t codePage_ = 0;
    std::unique_ptr<CodePageKeyboard> keyboard_;
    KeyTranslator translator_;
    TerminalMode terminal_;
};

// Writes all bytes to a host descriptor, going on after interruptions; false when a write fails.
bool writeAll(int descriptor, std::span<const uint8_t> bytes);

struct EscapeKey {
    std::string_view sequence;  // after the ESC byte
    uint8_t scanCode;
};

// What each terminal sequence for a key means on DOS.
std::span<const EscapeKey> escapeKeys();

}  // namespace platform::dos
