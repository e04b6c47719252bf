// A terminal for the real commands: a tmux server of the test's own, so that its environment (a UTF-8
// locale) is the test's and no other test's session is seen; keys typed, the screen read back.
#pragma once

#include <string>

namespace dstest {

// The output of a shell command.
std::string shell(const std::string& command);

class TmuxSession {
public:
    // A pane of 120 (or width) by 40 running the command under /bin/sh; nothing runs when tmux is missing.
    explicit TmuxSession(const std::string& command, int width = 120);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    static bool available();

    std::string screen() const;
    // Waits up to five seconds for the text to be on the screen that many times.
    bool waitFor(const std::string& text, int times = 1) const;
    // Literal text, typed as it is.
    void type(const std::string& text) const;
    // tmux key names: Enter, BSpace, C-c, Up, ...
    void keys(const std::string& names) const;
    // The process id of the pane's command.
    std::string panePid() const;

private:
    std::string tmux() const;
    std::string socket_;
};

// Quotes text for /bin/sh.
std::string shellQuoted(const std::string& text);

}  // namespace dstest
