// The host terminal beneath the DOS console. A DOS keyboard never echoes by itself, so from the start of
// the machine the terminal stops echoing (quiet), and once keys are read it goes raw. Its own mode comes
// back, with the keys typed and not read dropped (so none reaches the shell), when the console goes, when
// a signal ends the program and while the program is stopped (Ctrl-Z, SIGTSTP); when it continues, the
// program's mode is set again and the line being prompted for is shown again.
#pragma once

#include <cstdint>
#include <span>

namespace platform::dos {

enum class KeyboardMode { quiet, raw };

class TerminalMode {
public:
    TerminalMode() = default;
    ~TerminalMode() { restore(); }
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    // False when standard input is no terminal, or one this program may not change (a background job
    // is left alone until it reads).
    bool enter(KeyboardMode mode);
    void restore();
    bool raw() const { return raw_; }

private:
    bool on_ = false;
    bool raw_ = false;
};

// Standard output as the terminal shows it: the text after the last line feed is what a continued
// program shows again.
void noteOutput(int descriptor, std::span<const uint8_t> bytes);
// Writes a line of its own on standard error without losing the prompt the user is at: a line feed
// first when the prompt is on the screen, then the prompt again.
void sayAside(std::span<const uint8_t> line);

}  // namespace platform::dos
