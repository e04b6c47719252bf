// The console: standard output and error, and the keyboard read one key at a time without echo.
// On a terminal the keyboard is read in raw mode and the terminal's escape sequences for arrows and
// function keys become DOS extended keys (a zero, then the scan code). From a pipe, bytes pass as they
// are, except that a line feed is taken as the Enter key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::dos {

// Turns the bytes a terminal sends into the keys DOS delivers. A sequence cut short by a pause (flush)
// comes out as the bytes it was, so a lone Escape is the Escape key.
class KeyTranslator {
public:
    void feed(uint8_t byte, std::deque<uint8_t>& keys);
    void flush(std::deque<uint8_t>& keys);
    bool pending() const { return inEscape_; }

private:
    bool inEscape_ = false;
    std::string sequence_;
};

class Console {
public:
    Console() = default;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The next byte of the keyboard; nothing at end of input.
    std::optional<uint8_t> readKey();

    // Writes all bytes to a host descriptor (1 or 2); false when the write fails.
    bool write(int descriptor, std::span<const uint8_t> bytes);
    void flush() {}

    // Keys queued by tests ahead of the real input; with endAfter, input ends once they are read.
    void pushKeys(std::span<const uint8_t> keys, bool endAfter);

private:
    void enterRawMode();
    void restoreMode();
    std::optional<uint8_t> readHostByte(int timeoutMs);

    std::deque<uint8_t> pending_;
    bool rawChecked_ = false;
    bool raw_ = false;
    bool atEnd_ = false;
    bool endAfterPushed_ = false;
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
