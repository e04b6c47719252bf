#include "platform/dos/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace platform::dos {
namespace {

// A signal that ends the program must not leave the user's terminal without echo: the handler puts the
// mode back and lets the signal do what it would have done. Only signals left at their default are taken.
constexpr std::array kEndingSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2};
// Job control: stopped with the terminal given back, continued with the program's mode set again.
constexpr std::array kJobSignals = {SIGTSTP, SIGCONT};
constexpr std::size_t kLineKept = 256;  // longer than any prompt

const TerminalMode* gOwner = nullptr;  // one console of the process holds the terminal at a time
termios gModeBefore{};
termios gModeApplied{};
volatile sig_atomic_t gModeOn = 0;
volatile sig_atomic_t gPrompting = 0;  // raw: a prompt's keys are being read
std::array<bool, kEndingSignals.size()> gEndingTaken{};
std::array<bool, kJobSignals.size()> gJobTaken{};

// The current line of standard output, for showing again; written by the program, read by the handler.
std::array<char, kLineKept> gLine{};
volatile sig_atomic_t gLineLength = 0;
volatile sig_atomic_t gLineOnTerminal = 0;

void writeFully(int descriptor, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(descriptor, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

bool inForeground() {
    const pid_t group = ::tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == ::getpgrp();
}

bool sameMode(const termios& a, const termios& b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

void showLineAgain() {
    if (gPrompting && gLineOnTerminal) writeFully(STDOUT_FILENO, gLine.data(), static_cast<std::size_t>(gLineLength));
}

void install(int signal, void (*handler)(int), bool& taken) {
    struct sigaction previous{};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
        (previous.sa_flags & SA_SIGINFO) != 0)
        return;
    struct sigaction ours{};
    ours.sa_handler = handler;
    ours.sa_flags = SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (int s : kEndingSignals) sigaddset(&ours.sa_mask, s);
    taken = ::sigaction(signal, &ours, nullptr) == 0;
}

void setDefault(int signal) {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
}

extern "C" void restoreTerminalAndEnd(int signal) {
    if (gModeOn) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gModeBefore);
    gModeOn = 0;
    setDefault(signal);
    ::raise(signal);  // held until the handler returns, then it ends the program
}

extern "C" void continueInMode(int);

// Stopped: the terminal as the user had it, without the keys typed for us; continued: see continueInMode.
extern "C" void stopWithTerminalBack(int) {
    const int savedErrno = errno;
    if (gModeOn) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gModeBefore);
    setDefault(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);  // the program stops here until it is continued
    bool unused = false;
    install(SIGTSTP, stopWithTerminalBack, unused);
    errno = savedErrno;
}

// Whoever stopped the program (Ctrl-Z, SIGTSTP, SIGSTOP), the shell that continues it has the terminal in
// its own mode: ours is set again and the prompt shown again. A program continued in the background
// waits until it reads, when the terminal stops it and the next continue finds it in front.
extern "C" void continueInMode(int) {
    const int savedErrno = errno;
    termios now{};
    if (gModeOn && inForeground() && ::tcgetattr(STDIN_FILENO, &now) == 0 && !sameMode(now, gModeApplied)) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gModeApplied);
        showLineAgain();
    }
    errno = savedErrno;
}

void guardTerminal() {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
        if (!gEndingTaken[i]) install(kEndingSignals[i], restoreTerminalAndEnd, gEndingTaken[i]);
    if (!gJobTaken[0]) install(SIGTSTP, stopWithTerminalBack, gJobTaken[0]);
    if (!gJobTaken[1]) install(SIGCONT, continueInMode, gJobTaken[1]);
}

void releaseTerminalGuard() {
    gModeOn = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
        if (std::exchange(gEndingTaken[i], false)) setDefault(kEndingSignals[i]);
    for (std::size_t i = 0; i < kJobSignals.size(); ++i)
        if (std::exchange(gJobTaken[i], false)) setDefault(kJobSignals[i]);
}

termios modeFor(KeyboardMode mode) {
    termios m = gModeBefore;
    if (mode == KeyboardMode::quiet) {
        m.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        return m;
    }
    // No echo, no line editing, no signals: Ctrl-C is a key like any other, Enter arrives as 13.
    m.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    m.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON | ISTRIP));
    m.c_cc[VMIN] = 1;
    m.c_cc[VTIME] = 0;
    return m;
}

}  // namespace

bool TerminalMode::enter(KeyboardMode mode) {
    if (raw_ || (on_ && mode == KeyboardMode::quiet)) return true;
    if ((gOwner != nullptr && gOwner != this) || !::isatty(STDIN_FILENO)) return false;
    if (!on_) {
        if (mode == KeyboardMode::quiet && !inForeground()) return false;
        if (::tcgetattr(STDIN_FILENO, &gModeBefore) != 0) return false;
    }
    gModeApplied = modeFor(mode);
    gLineOnTerminal = ::isatty(STDOUT_FILENO) ? 1 : 0;
    gModeOn = 1;
    guardTerminal();
    // Keys typed before the program asked for them are dropped, as a password prompt does.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gModeApplied) != 0) {
        if (!on_) releaseTerminalGuard();
        return false;
    }
    on_ = true;
    gOwner = this;
    raw_ = mode == KeyboardMode::raw;
    gPrompting = raw_ ? 1 : 0;
    return true;
}

void TerminalMode::restore() {
    if (!on_) return;
    gPrompting = 0;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gModeBefore);
    releaseTerminalGuard();
    on_ = raw_ = false;
    gOwner = nullptr;
}

void noteOutput(int descriptor, std::span<const uint8_t> bytes) {
    if (descriptor != STDOUT_FILENO || bytes.empty()) return;
    auto lineFeed = std::find(bytes.rbegin(), bytes.rend(), uint8_t{'\n'});
    std::size_t length = static_cast<std::size_t>(gLineLength);
    if (lineFeed != bytes.rend()) {
        bytes = bytes.last(static_cast<std::size_t>(lineFeed - bytes.rbegin()));
        length = 0;
    }
    const std::size_t n = std::min(bytes.size(), kLineKept - length);
    std::copy_n(bytes.begin(), n, gLine.begin() + static_cast<std::ptrdiff_t>(length));
    gLineLength = static_cast<sig_atomic_t>(length + n);
}

void sayAside(std::span<const uint8_t> line) {
    const bool promptShown = gPrompting && gLineOnTerminal && gLineLength > 0;
    if (promptShown) writeFully(STDOUT_FILENO, "\n", 1);
    writeFully(STDERR_FILENO, reinterpret_cast<const char*>(line.data()), line.size());
    if (promptShown) showLineAgain();
}

}  // namespace platform::dos
