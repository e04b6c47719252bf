/*
 * Drives a program inside a private tmux server by running one short tmux command for each look or
 * key press. Starting makes a temporary folder with the socket, the configuration and the status
 * file, and the destructor ends the server and removes the folder. The waits poll either the
 * screen, the terminal's mode or the status file until a deadline. A password prompt needs
 * waitForRawKeyboard before typeLine, or the keys may be thrown away.
 */
#include "e2e/terminal_session.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/compare/child_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = 20ms;
constexpr const char* kSessionName = "dspass";

// No status line, so the pane is the whole window; the pane stays when the program ends, without the
// line tmux would write into it to say so.
constexpr const char* kConfiguration =
    "set -g status off\n"
    "set -g remain-on-exit on\n"
    "set -g remain-on-exit-format ''\n"
    "set -g history-limit 0\n";

// $1 is the status file, the rest the program and its arguments.
constexpr const char* kRecordStatus = "status=$1; shift; \"$@\"; echo $? >\"$status.part\"; mv \"$status.part\" \"$status\"";

std::string trimNewline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

fs::path TerminalSession::tmux() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current folder to a shell; here it is passed over.
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / "tmux";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::unique_ptr<TerminalSession> TerminalSession::start(const std::vector<std::string>& argv, std::string& error,
                                                        int columns, int rows) {
    if (tmux().empty()) {
        error = "tmux is not installed";
        return nullptr;
    }
    std::string pattern = (fs::temp_directory_path() / "dspass-terminal-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so pattern holds the folder's path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "no temporary folder";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. From here on each early return
    // runs the destructor, which needs folder_ and socket_ set.
    std::unique_ptr<TerminalSession> session(new TerminalSession());
    session->folder_ = pattern;
    session->socket_ = session->folder_ / "tmux";
    session->target_ = std::string(kSessionName) + ":0.0";
    fs::path configuration = session->folder_ / "tmux.conf";
    // The unnamed stream closes at the end of the statement, so the file is complete before tmux
    // reads it.
    std::ofstream(configuration) << kConfiguration;

    // A shell beneath the program writes its exit status to a file whole: tmux's own account of a
    // dead pane's status can come late or not at all.
    session->status_ = session->folder_ / "status";
    // With -f the user's own configuration is not read, so windows and panes count from 0 as
    // target_ expects. The "sh" after the script becomes $0, which makes the status path $1 and
    // leaves argv for "$@".
    std::vector<std::string> args{"-f", configuration.string(), "new-session", "-d", "-s", kSessionName,
                                  "-x", std::to_string(columns), "-y", std::to_string(rows), "--",
                                  "/bin/sh", "-c", kRecordStatus, "sh", session->status_.string()};
    args.insert(args.end(), argv.begin(), argv.end());
    Result r = session->tmuxCommand(args);
    if (!r.ran || r.status != 0) {
        error = "tmux could not start the program: " + r.output;
        return nullptr;
    }
    return session;
}

TerminalSession::~TerminalSession() {
    // This must come before the folder goes, since the server is reached through the socket inside
    // it.
    tmuxCommand({"kill-server"});
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

TerminalSession::Result TerminalSession::tmuxCommand(const std::vector<std::string>& args) const {
    compare::ChildCommand command;
    command.argv = {tmux().string(), "-S", socket_.string()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.captureOutput = true;
    compare::ChildRun run = compare::runChild(command);
    return Result{run.started && run.exited, run.status, run.output};
}

std::string TerminalSession::screen() const {
    // -N keeps the blanks at the end of a row; without it a prompt such as "New Password: " would
    // lose its last character and no longer match.
    Result r = tmuxCommand({"capture-pane", "-p", "-N", "-t", target_});
    std::vector<std::string> rows;
    std::istringstream lines(r.output);
    std::string row;
    while (std::getline(lines, row)) rows.push_back(row);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i == 0 ? "" : "\n") + rows[i];
    return text;
}

std::pair<int, int> TerminalSession::cursor() const {
    std::istringstream in(tmuxCommand({"display-message", "-p", "-t", target_, "#{cursor_x} #{cursor_y}"}).output);
    // An empty answer from tmux leaves both at -1, where no cursor can stand.
    int x = -1, y = -1;
    in >> x >> y;
    return {x, y};
}

bool TerminalSession::waitForScreen(const std::function<bool(const std::string&)>& done, std::string& last,
                                    std::chrono::seconds patience) const {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // The screen is read before the clock is checked, so even a patience of zero gets one
        // look.
        last = screen();
        if (done(last)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool TerminalSession::waitForScreenEnding(std::string_view tail, std::string& last, std::chrono::seconds patience) const {
    return waitForScreen([tail](const std::string& s) { return s.ends_with(tail); }, last, patience);
}

bool TerminalSession::waitForRawKeyboard(std::chrono::seconds patience) const {
    const std::string tty = trimNewline(tmuxCommand({"display-message", "-p", "-t", target_, "#{pane_tty}"}).output);
    if (tty.empty()) return false;
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // O_NOCTTY keeps the program's terminal from becoming the controlling terminal of the test
        // process.
        int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            termios mode{};
            // Both flags must be off: a terminal without echo that still collects whole lines does
            // not count.
            bool raw = ::tcgetattr(fd, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
            ::close(fd);
            if (raw) return true;
        }
        // A program that has ended will not switch modes any more, so the wait stops early. The
        // optional is tested, not the number in it, so exit status 0 counts as ended too.
        if (Clock::now() >= deadline || waitForExit(0s)) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool TerminalSession::typeLine(std::string_view text) const {
    if (!text.empty()) {
        // -l sends the text literally, so a password "Enter" is typed as five letters, and -- lets
        // it begin with a dash. Empty text skips this and only Enter is sent.
        Result r = tmuxCommand({"send-keys", "-t", target_, "-l", "--", std::string(text)});
        if (!r.ran || r.status != 0) return false;
    }
    Result enter = tmuxCommand({"send-keys", "-t", target_, "Enter"});
    return enter.ran && enter.status == 0;
}

std::optional<int> TerminalSession::waitForExit(std::chrono::seconds patience) const {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        // The file is opened anew each round because it does not exist until the program ends. It
        // gets its name by a rename, so a number read here is whole.
        std::ifstream in(status_);
        int status = -1;
        if (in >> status) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace e2e
