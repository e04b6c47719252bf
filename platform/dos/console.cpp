#include "platform/dos/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace platform::dos {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kDelete = 0x7F;
constexpr int kEscapeWaitMs = 40;

// Scan codes of the PC keyboard for the keys terminals send as sequences (xterm and VT220 forms).
constexpr std::array kEscapeKeys = {
    EscapeKey{"[A", 0x48}, EscapeKey{"[B", 0x50}, EscapeKey{"[C", 0x4D}, EscapeKey{"[D", 0x4B},
    EscapeKey{"OA", 0x48}, EscapeKey{"OB", 0x50}, EscapeKey{"OC", 0x4D}, EscapeKey{"OD", 0x4B},
    EscapeKey{"[H", 0x47}, EscapeKey{"[F", 0x4F}, EscapeKey{"OH", 0x47}, EscapeKey{"OF", 0x4F},
    EscapeKey{"[1~", 0x47}, EscapeKey{"[4~", 0x4F}, EscapeKey{"[2~", 0x52}, EscapeKey{"[3~", 0x53},
    EscapeKey{"[5~", 0x49}, EscapeKey{"[6~", 0x51},
    EscapeKey{"OP", 0x3B}, EscapeKey{"OQ", 0x3C}, EscapeKey{"OR", 0x3D}, EscapeKey{"OS", 0x3E},
    EscapeKey{"[11~", 0x3B}, EscapeKey{"[12~", 0x3C}, EscapeKey{"[13~", 0x3D}, EscapeKey{"[14~", 0x3E},
    EscapeKey{"[15~", 0x3F}, EscapeKey{"[17~", 0x40}, EscapeKey{"[18~", 0x41}, EscapeKey{"[19~", 0x42},
    EscapeKey{"[20~", 0x43}, EscapeKey{"[21~", 0x44}, EscapeKey{"[23~", 0x85}, EscapeKey{"[24~", 0x86},
};

static_assert(sizeof(termios) <= 128, "saved terminal mode fits");

// A signal that ends the program must not leave the user's terminal without echo: the handler puts the
// mode back and lets the signal do what it would have done. Only signals left at their default are taken.
constexpr std::array kEndingSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2};
termios gModeBeforeRaw{};
volatile sig_atomic_t gRawModeOn = 0;
std::array<bool, kEndingSignals.size()> gHandlerInstalled{};

extern "C" void restoreTerminalAndEnd(int signal) {
    if (gRawModeOn) tcsetattr(STDIN_FILENO, TCSANOW, &gModeBeforeRaw);
    gRawModeOn = 0;
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // held until the handler returns, then it ends the program
}

void guardTerminal(const termios& mode) {
    gModeBeforeRaw = mode;
    gRawModeOn = 1;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        struct sigaction previous{};
        if (sigaction(kEndingSignals[i], nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
            (previous.sa_flags & SA_SIGINFO) != 0)
            continue;
        struct sigaction guard{};
        guard.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&guard.sa_mask);
        for (int s : kEndingSignals) sigaddset(&guard.sa_mask, s);
        gHandlerInstalled[i] = sigaction(kEndingSignals[i], &guard, nullptr) == 0;
    }
}

void releaseTerminalGuard() {
    gRawModeOn = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        if (!gHandlerInstalled[i]) continue;
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(kEndingSignals[i], &fallback, nullptr);
        gHandlerInstalled[i] = false;
    }
}

}  // namespace

std::span<const EscapeKey> escapeKeys() { return kEscapeKeys; }

Console::~Console() { restoreMode(); }

void Console::enterRawMode() {
    rawChecked_ = true;
    if (!isatty(STDIN_FILENO)) return;
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
    std::memcpy(savedMode_, &mode, sizeof mode);
    // No echo, no line editing, no signals: Ctrl-C is a key like any other, Enter arrives as 13.
    mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON | ISTRIP));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    termios before{};
    std::memcpy(&before, savedMode_, sizeof before);
    guardTerminal(before);
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) != 0) {
        releaseTerminalGuard();
        return;
    }
    raw_ = true;
    if (terminalSpeaksUtf8()) keyboard_ = CodePageKeyboard::open(codePage_);
    translator_.useKeyboard(keyboard_.get());
}

void Console::restoreMode() {
    if (!raw_) return;
    termios mode{};
    std::memcpy(&mode, savedMode_, sizeof mode);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
    releaseTerminalGuard();
    raw_ = false;
}

std::optional<uint8_t> Console::readHostByte(int timeoutMs) {
    if (atEnd_) return std::nullopt;
    if (timeoutMs >= 0) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    }
    for (;;) {
        unsigned char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        if (timeoutMs < 0) atEnd_ = true;
        return std::nullopt;
    }
}

void KeyTranslator::feedCharacter(uint8_t byte, std::deque<uint8_t>& keys) {
    if (character_.empty()) {
        character_.push_back(static_cast<char>(byte));
        return;
    }
    if ((byte & 0xC0) != 0x80) {  // not a continuation: what was gathered passes as it came
        flush(keys);
        feed(byte, keys);
        return;
    }
    character_.push_back(static_cast<char>(byte));
    if (character_.size() < utf8Length(static_cast<uint8_t>(character_[0]))) return;
    std::optional<std::string> inCodePage = keyboard_->bytesOf(character_);
    const std::string& out = inCodePage ? *inCodePage : character_;
    for (char c : out) keys.push_back(static_cast<uint8_t>(c));
    character_.clear();
}

void KeyTranslator::feed(uint8_t byte, std::deque<uint8_t>& keys) {
    if (!character_.empty() || (!inEscape_ && keyboard_ != nullptr && utf8Length(byte) != 0)) {
        feedCharacter(byte, keys);
        return;
    }
    if (!inEscape_) {
        if (byte == kEscape) {
            inEscape_ = true;
            sequence_.clear();
        } else {
            keys.push_back(byte == kDelete ? kBackspace : byte);
        }
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    bool prefix = false;
    for (const auto& key : kEscapeKeys) {
        if (key.sequence == sequence_) {
            keys.push_back(0);
            keys.push_back(key.scanCode);
            inEscape_ = false;
            return;
        }
        if (key.sequence.starts_with(sequence_)) prefix = true;
    }
    if (!prefix) flush(keys);
}

void KeyTranslator::flush(std::deque<uint8_t>& keys) {
    for (char c : character_) keys.push_back(static_cast<uint8_t>(c));
    character_.clear();
    if (!inEscape_) return;
    inEscape_ = false;
    keys.push_back(kEscape);
    for (char c : sequence_) keys.push_back(static_cast<uint8_t>(c));
    sequence_.clear();
}

std::optional<uint8_t> Console::readKey() {
    if (pending_.empty() && endAfterPushed_) return std::nullopt;
    if (!rawChecked_) enterRawMode();
    while (pending_.empty()) {
        // Inside an escape sequence only a moment is waited for the next byte.
        std::optional<uint8_t> c = readHostByte(translator_.pending() ? kEscapeWaitMs : -1);
        if (!c) {
            if (!translator_.pending()) return std::nullopt;
            translator_.flush(pending_);
            continue;
        }
        if (raw_) translator_.feed(*c, pending_);
        else pending_.push_back(*c == kLineFeed ? kEnter : *c);
    }
    uint8_t key = pending_.front();
    pending_.pop_front();
    return key;
}

std::optional<std::size_t> Console::readInput(std::span<uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size() && !pending_.empty()) {
        buffer[done++] = pending_.front();
        pending_.pop_front();
    }
    if (endAfterPushed_) return done;
    while (done < buffer.size()) {
        ssize_t n = ::read(STDIN_FILENO, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done == 0 ? std::nullopt : std::optional<std::size_t>(done);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

#if DSPASS_TEST_SWITCHES
void Console::pushKeys(std::span<const uint8_t> keys, bool endAfter) {
    pending_.insert(pending_.end(), keys.begin(), keys.end());
    endAfterPushed_ = endAfter;
}
#endif

bool Console::write(int descriptor, std::span<const uint8_t> bytes) { return writeAll(descriptor, bytes); }

bool writeAll(int descriptor, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace platform::dos
