/*
 * Drives a terminal by running one tmux client command at a time through the shell. The
 * constructor starts a detached session, and typing, key presses and screen reads then reach it by
 * the same socket name. No screen is kept between calls, so waitFor() captures it afresh on each
 * poll.
 */
#include "console/tmux_session.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace dstest {
namespace {

constexpr int kPolls = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Together with the process id, this keeps the socket names of sessions in one or several running
// test programs apart.
std::atomic<int> sessions{0};

}  // namespace

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped
        // quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool TmuxSession::available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& command, int width)
    : socket_("dstest-" + std::to_string(::getpid()) + "-" + std::to_string(sessions++)) {
    if (!available()) return;
    shell("env LC_ALL=C.UTF-8 LANG=C.UTF-8 " + tmux() + " -f /dev/null new-session -d -s main -x " + std::to_string(width) + " -y 40 " +
          shellQuoted(command) + " 2>&1");
}

TmuxSession::~TmuxSession() { shell(tmux() + " kill-server 2>/dev/null"); }

std::string TmuxSession::tmux() const { return "tmux -L " + socket_; }

std::string TmuxSession::screen() const { return shell(tmux() + " capture-pane -p -t main 2>/dev/null"); }

bool TmuxSession::waitFor(const std::string& text, int times) const {
    for (int i = 0; i < kPolls; ++i) {
        const std::string s = screen();
        int seen = 0;
        // Steps past each match, so overlaps do not count: "aa" is seen twice in "aaaa". The text
        // must not be empty, or the search would not advance.
        for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++seen;
        if (seen >= times) return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

void TmuxSession::type(const std::string& text) const {
    shell(tmux() + " send-keys -t main -l " + shellQuoted(text));
}

// The names stay unquoted so that the shell splits "BSpace Up" into two keys; a backslash in a
// name must therefore come doubled.
void TmuxSession::keys(const std::string& names) const { shell(tmux() + " send-keys -t main " + names); }

std::string TmuxSession::panePid() const {
    std::string pid = shell(tmux() + " display-message -p -t main '#{pane_pid}'");
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    return pid;
}

}  // namespace dstest
