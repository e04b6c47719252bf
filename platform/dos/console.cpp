/*
 * Turns the host's standard input into the key bytes a DOS program expects, and writes the
 * program's output. Host bytes pass through takeHostByte into the pending_ queue: in raw mode by
 * way of KeyTranslator, which gathers UTF-8 characters and escape sequences, otherwise with line
 * ends folded to Enter. readKey and keyReady fill that queue and switch the terminal to raw mode
 * on first need. readInput empties the queue, then reads the descriptor directly, without
 * translation.
 */
#include "platform/dos/console.h"

#include <poll.h>
#include <signal.h>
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
// Separates a lone Esc press from the start of a sequence: when no byte follows within this time,
// readKey flushes the Esc as a key of its own.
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

}  // namespace

std::span<const EscapeKey> escapeKeys() { return kEscapeKeys; }

// A DOS program has no broken pipe signal: a write to a reader that has gone fails, and the program
// says so and ends with its own status.
Console::Console() {
    struct sigaction previous{};
    // Only the default action is replaced, so a handler installed earlier stays. With SA_SIGINFO
    // set the handler is in the other member, and sa_handler says nothing.
    if (::sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
        (previous.sa_flags & SA_SIGINFO) == 0)
        ::signal(SIGPIPE, SIG_IGN);
}

Console::~Console() { terminal_.restore(); }

void Console::enterRawMode() {
    // Set before the attempt, so a refusal, as when input is no terminal, is not retried at each
    // key. keyboard_ may stay null afterwards; the translator then passes bytes above 7Fh through.
    rawChecked_ = true;
    if (!terminal_.enter(KeyboardMode::raw)) return;
    if (terminalSpeaksUtf8()) keyboard_ = CodePageKeyboard::open(codePage_);
    translator_.useKeyboard(keyboard_.get());
}

// A terminal that does not say it speaks UTF-8 sends its own bytes for letters outside ASCII; they are
// passed on, and the user is told once that they may not be the code page's.
void Console::warnOfTerminalBytes() {
    if (warnedOfTerminalBytes_) return;
    warnedOfTerminalBytes_ = true;
    std::string line = "This terminal does not say it speaks UTF-8 (LC_ALL, LC_CTYPE, LANG), so a letter outside "
                       "ASCII goes as the byte the terminal sent, which may not be the letter a workstation with "
                       "code page " + std::to_string(codePage_) + " sends: a password holding one may not match.\n";
    sayAside(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

// A negative timeout blocks until a byte or the end. Otherwise a timeout or failed poll returns
// nothing but leaves atEnd_ clear, so a later call tries again.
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
        // End of file is final in either mode; a read error is final only for a blocking call.
        if (timeoutMs < 0 || n == 0) atEnd_ = true;
        return std::nullopt;
    }
}

// Gathers one character until it has the length its lead byte announces. For é, C3h is stored, A9h
// makes two bytes, and code page 437 yields the single key 82h.
void KeyTranslator::feedCharacter(uint8_t byte, std::deque<uint8_t>& keys) {
    if (character_.empty()) {
        character_.push_back(static_cast<char>(byte));
        return;
    }
    if ((byte & 0xC0) != 0x80) {  // not a continuation: what was gathered is no character
        flush(keys);
        // The gathered bytes were cleared by the flush, so the byte starts afresh and this
        // recursion goes no deeper than one level.
        feed(byte, keys);
        return;
    }
    character_.push_back(static_cast<char>(byte));
    if (character_.size() < utf8Length(static_cast<uint8_t>(character_[0]))) return;
    std::optional<std::string> inCodePage = keyboard_->bytesOf(character_);
    if (inCodePage) {
        for (char c : *inCodePage) keys.push_back(static_cast<uint8_t>(c));
    } else {
        keys.push_back(kUnmappableKey);
    }
    character_.clear();
}

// A character is begun only outside an escape sequence, and while one is being gathered each byte
// goes to it, so the two states never overlap.
void KeyTranslator::feed(uint8_t byte, std::deque<uint8_t>& keys) {
    if (!character_.empty() || (!inEscape_ && keyboard_ != nullptr && utf8Length(byte) != 0)) {
        feedCharacter(byte, keys);
        return;
    }
    if (!inEscape_) {
        if (keyboard_ != nullptr && byte >= 0x80) {  // no UTF-8 character begins with it
            keys.push_back(kUnmappableKey);
        } else if (byte == kEscape) {
            inEscape_ = true;
            sequence_.clear();
        } else {
            keys.push_back(byte == kDelete ? kBackspace : byte);
        }
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    bool prefix = false;
    // ESC [ A arrives as 1Bh, 5Bh, 41h: "[" is only a prefix, "[A" matches and queues 0 and 48h.
    // No sequence in the table is the beginning of another, so the first full match can be taken
    // at once.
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

// Gives up on whatever is half gathered. A broken character becomes one unmappable key; an unknown
// sequence is replayed as Esc and the bytes after it, so nothing typed is lost.
void KeyTranslator::flush(std::deque<uint8_t>& keys) {
    if (!character_.empty()) keys.push_back(kUnmappableKey);
    character_.clear();
    if (!inEscape_) return;
    inEscape_ = false;
    keys.push_back(kEscape);
    for (char c : sequence_) keys.push_back(static_cast<uint8_t>(c));
    sequence_.clear();
}

// Returns one byte a call, so an extended key takes two: first 0, then its scan code, which waits
// in pending_.
std::optional<uint8_t> Console::readKey() {
    if (pending_.empty() && endAfterPushed_) return std::nullopt;
    if (!rawChecked_) enterRawMode();
    while (pending_.empty()) {
        // Inside an escape sequence only a moment is waited for the next byte.
        std::optional<uint8_t> c = readHostByte(translator_.pending() ? kEscapeWaitMs : -1);
        if (!c) {
            // With nothing half gathered the read was a blocking one, so no byte means the input
            // has ended. Otherwise the flush queues at least one key and the loop finishes.
            if (!translator_.pending()) return std::nullopt;
            translator_.flush(pending_);
            continue;
        }
        takeHostByte(*c);
    }
    uint8_t key = pending_.front();
    pending_.pop_front();
    return key;
}

void Console::takeHostByte(uint8_t c) {
    if (terminal_.raw()) {
        if (c >= 0x80 && keyboard_ == nullptr) warnOfTerminalBytes();
        translator_.feed(c, pending_);
        return;
    }
    // Outside raw mode CR LF must count as one Enter: 13 is queued and the 10 after it dropped. A
    // 10 without a 13 before it becomes 13, so two bare line feeds give two Enters.
    const bool lineFeedOfSameEnter = c == kLineFeed && afterCarriageReturn_;
    afterCarriageReturn_ = c == kEnter;
    if (!lineFeedOfSameEnter) pending_.push_back(c == kLineFeed ? kEnter : c);
}

// Waits up to 10 ms when nothing is queued, even after the end of input, so a program polling in a
// loop does not use up the processor. A byte that only begins a sequence still answers false.
bool Console::keyReady() {
    constexpr int kIdleMs = 10;
    if (!pending_.empty()) return true;
    if (endAfterPushed_) return false;
    if (!rawChecked_) enterRawMode();
    if (atEnd_) {
        ::poll(nullptr, 0, kIdleMs);
        return false;
    }
    if (std::optional<uint8_t> c = readHostByte(kIdleMs)) takeHostByte(*c);
    else if (translator_.pending()) translator_.flush(pending_);
    return !pending_.empty();
}

// Blocks until the buffer is full or the input ends, and returns 0 at the end. Nothing is returned
// only for an error before the first byte; after some bytes the count is returned instead.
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

bool Console::write(int descriptor, std::span<const uint8_t> bytes) {
    noteOutput(descriptor, bytes);
    return writeAll(descriptor, bytes);
}

// A write may take only part of the bytes: if 4 of 10 go out, the loop goes on with the other 6. A
// result of 0 counts as failure, as retrying it could loop forever.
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
