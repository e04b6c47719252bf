// A program run in a pseudo-terminal of its own, as a user at a terminal runs it: a tmux server on a
// socket in a temporary folder, one window of a fixed size, no status line. The test reads the screen,
// types keys and learns the exit status; the pane stays after the program ends, so its last screen
// can still be read.
//
// Everything waits by polling with a deadline, never by sleeping a fixed time: a loaded machine only
// makes a test slower, not wrong.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Long enough for a whole change on a machine whose cores are all busy.
inline constexpr std::chrono::seconds kPatience = 90s;

class TerminalSession {
public:
    // The tmux program, or empty when it is not installed.
    static std::filesystem::path tmux();

    // Starts argv (argv[0] a path) in a terminal of columns x rows; nothing and the reason when tmux
    // cannot start it.
    static std::unique_ptr<TerminalSession> start(const std::vector<std::string>& argv, std::string& error,
                                                  int columns = 100, int rows = 30);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // The screen's rows, one '\n' after each but the last, blanks at a row's end kept, the empty rows
    // below the last written one left out.
    std::string screen() const;
    // Where the cursor stands: column and row, from 0.
    std::pair<int, int> cursor() const;

    // Polls the screen until it satisfies the test or the deadline passes; the last screen either way.
    bool waitForScreen(const std::function<bool(const std::string&)>& done, std::string& last,
                       std::chrono::seconds patience = kPatience) const;
    bool waitForScreenEnding(std::string_view tail, std::string& last, std::chrono::seconds patience = kPatience) const;

    // Waits until the program reads the keyboard a key at a time without echo. The program discards
    // keys typed before it switched (as password prompts do), so keys are typed only after that.
    bool waitForRawKeyboard(std::chrono::seconds patience = kPatience) const;

    // Types the text as keys, each byte as it is, then Enter (which the terminal sends as 13).
    bool typeLine(std::string_view text) const;

    // The program's exit status once it has ended; nothing when it is still running at the deadline.
    std::optional<int> waitForExit(std::chrono::seconds patience = kPatience) const;

private:
    TerminalSession() = default;
    struct Result {
        bool ran = false;
        int status = -1;
        std::string output;
    };
    Result tmuxCommand(const std::vector<std::string>& args) const;

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::filesystem::path status_;
    std::string target_;
};

}  // namespace e2e
