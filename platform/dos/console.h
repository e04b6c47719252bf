// The console: standard output and error, and the keyboard read one key at a time without echo.
// On a terminal the keyboard is read in raw mode and the terminal's escape sequences for arrows and
// function keys become DOS extended keys (a zero, then the scan code); a terminal that speaks UTF-8 has
// its letters delivered as the code page's bytes, as a DOS keyboard delivers them. The terminal's mode is
// put back when the console goes, and when a signal ends the program. From a pipe, bytes pass as they
// are, except that a line feed is taken as the Enter key.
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

namespace platform::dos {

// Turns the bytes a terminal sends into the keys DOS delivers. A sequence cut short by a pause (flush)
// comes out as the bytes it was, so a lone Escape is the Escape key. With a keyboard, a UTF-8 character
// becomes the code page's bytes for it; one the code page lacks passes as the bytes it came in.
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
    Console() = default;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The code page the keyboard delivers letters in.
    void setCodePage(uint16_t codePage) { codePage_ = codePage; }

    // The next byte of the keyboard; nothing at end of input.
    std::optional<uint8_t> readKey();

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
    void restoreMode();
    std::optional<uint8_t> readHostByte(int timeoutMs);

    std::deque<uint8_t> pending_;
    bool rawChecked_ = false;
    bool raw_ = false;
    bool atEnd_ = false;
    bool endAfterPushed_ = false;
    uint16_t codePage_ = 0;
    std::unique_ptr<CodePageKeyboard> keyboard_;
    KeyTranslator translator_;
    unsigned char savedMode_[128] = {};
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
