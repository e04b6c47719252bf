// The real command in a terminal (tmux): keys typed at its prompts are not echoed, and the terminal's
// own keys reach it as DOS delivers them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console/tmux_session.h"

namespace {

namespace fs = std::filesystem;

using dstest::shell;

// Runs the command in a detached tmux session with a station directory of its own. Tests type
// through keys, read through screen, and use waitFor to keep in step with the command.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before session_ and station_ are set, yet TearDown still runs,
        // which is why it tests both for being empty.
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        session_ = "dspass-" + std::to_string(::getpid());
        station_ = fs::temp_directory_path() / session_;
        fs::create_directories(station_);
        std::ofstream(station_ / "NET.CFG") << "Workstation\n  RESIDENT = VLM\nDOS\n  COUNTRY = 1\n  CODE PAGE = 437\n"
                                                "Requester\n  NAME CONTEXT = \"O=Org\"\n";
        // The echo turns the exit status into screen text that a test can wait for, and the sleep
        // keeps the session and its screen alive after the command has ended. The single quotes
        // added below leave $? to the shell inside the session.
        std::string command = "env DSPASS_STATION=" + station_.string() + " " + DSPASS_BINARY +
                              "; echo \"[status $?]\"; sleep 30";
        shell("tmux new-session -d -s " + session_ + " -x 120 -y 40 '" + command + "'");
    }
    void TearDown() override {
        if (!session_.empty()) shell("tmux kill-session -t " + session_ + " 2>/dev/null");
        if (!station_.empty()) fs::remove_all(station_);
    }
    std::string screen() { return shell("tmux capture-pane -p -t " + session_); }
    // Polls up to 100 times with 50 ms between, so it gives up after a little over five seconds.
    bool waitFor(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void keys(const std::string& args) { shell("tmux send-keys -t " + session_ + " " + args); }

    std::string session_;
    fs::path station_;
};

TEST_F(Terminal, PasswordIsNotEchoedAndEnterEndsIt) {
    ASSERT_TRUE(waitFor("Original Password:")) << screen();
    keys("-l 'hunter2'");
    // Without -l tmux takes these as key names, not text.
    keys("Up F5 BSpace C-c");
    keys("Enter");
    ASSERT_TRUE(waitFor("[status ")) << screen();
    std::string s = screen();
    EXPECT_EQ(s.find("hunter2"), std::string::npos) << s;
    EXPECT_NE(s.find("Attempting Change User password..."), std::string::npos) << s;
    EXPECT_NE(s.find("[status 1]"), std::string::npos) << "Ctrl-C is a key, not an interrupt: " << s;
}

TEST_F(Terminal, MoreThan127KeysEndTheRunWithNothingSent) {
    ASSERT_TRUE(waitFor("Original Password:")) << screen();
    // No Enter is sent: the run has to end by itself once the keys exceed 127.
    keys("-l '" + std::string(130, 'x') + "'");
    ASSERT_TRUE(waitFor("[status 1]")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("Password longer than 127 characters; nothing was sent."), std::string::npos) << s;
    EXPECT_EQ(s.find("Attempting"), std::string::npos) << s;
}

}  // namespace
