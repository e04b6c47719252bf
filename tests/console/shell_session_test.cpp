// dspass at its first prompt in a terminal, run from an interactive shell as a user runs it: stopped and
// continued with the shell's job control, and ended by too long a password while the user still types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "console/tmux_session.h"

namespace {

namespace fs = std::filesystem;

class ShellSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dstest::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        station_ = fs::temp_directory_path() / ("dspass-shell-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(station_);
        std::ofstream(station_ / "NET.CFG") << "Workstation\n  RESIDENT = VLM\n";
        tmux_ = std::make_unique<dstest::TmuxSession>("env PS1='[sh]' bash --norc --noprofile -i");
        ASSERT_TRUE(tmux_->waitFor("[sh]")) << tmux_->screen();
        tmux_->type("DSPASS_STATION=" + station_.string() + " " + DSPASS_BINARY);
        tmux_->keys("Enter");
        ASSERT_TRUE(tmux_->waitFor("Original Password:")) << tmux_->screen();
    }
    void TearDown() override {
        tmux_.reset();
        if (!station_.empty()) fs::remove_all(station_);
    }
    // The command, the shell's one child.
    std::string commandPid() const {
        return dstest::shell("ps -o pid= --ppid " + tmux_->panePid() + " | tr -d ' \\n'");
    }
    // The shell's answer to a command line typed once dspass has ended and the shell prompts for the
    // nth time (keys typed before would be dropped with the program's), and its status.
    std::string shellAfter(int prompts) {
        EXPECT_TRUE(tmux_->waitFor("[sh]", prompts)) << tmux_->screen();
        tmux_->type("echo \"[status $?]\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo; echo '[done]'");
        tmux_->keys("Enter");
        EXPECT_TRUE(tmux_->waitFor("[done]", 2)) << tmux_->screen();
        return tmux_->screen();
    }

    fs::path station_;
    std::unique_ptr<dstest::TmuxSession> tmux_;
};

// Stopped, the terminal is the shell's again (echo on); continued with fg, the prompt is shown again, the
// keys typed after it are not echoed and Enter ends the password.
TEST_F(ShellSession, StoppedAndContinuedTheEntryGoesOnWithoutEcho) {
    tmux_->type("abc");
    const std::string pid = commandPid();
    ASSERT_FALSE(pid.empty()) << tmux_->screen();
    dstest::shell("kill -TSTP " + pid);
    ASSERT_TRUE(tmux_->waitFor("Stopped")) << tmux_->screen();
    tmux_->type("stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("\necho\n")) << "the shell has its echo while dspass is stopped: " << tmux_->screen();
    tmux_->type("fg");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("Original Password:", 2)) << "the prompt is shown again: " << tmux_->screen();
    tmux_->type("Visible?");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("Attempting Change User password...")) << "Enter ends the password: " << tmux_->screen();
    const std::string s = shellAfter(4);
    EXPECT_EQ(s.find("Visible?"), std::string::npos) << s;
    EXPECT_EQ(s.find("abc"), std::string::npos) << s;
    EXPECT_NE(s.find("[status 1]\necho\n"), std::string::npos) << s;
}

// The same for a program stopped from outside by SIGSTOP, which it cannot see: continuing it is enough.
TEST_F(ShellSession, StoppedFromOutsideTheModeIsSetAgainOnContinue) {
    const std::string pid = commandPid();
    ASSERT_FALSE(pid.empty()) << tmux_->screen();
    dstest::shell("kill -STOP " + pid);
    ASSERT_TRUE(tmux_->waitFor("Stopped")) << tmux_->screen();
    tmux_->type("fg");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("Original Password:", 2)) << tmux_->screen();
    tmux_->type("Visible?");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("Attempting Change User password...")) << tmux_->screen();
    EXPECT_EQ(shellAfter(3).find("Visible?"), std::string::npos) << tmux_->screen();
}

// The 128th key ends the password, but the user types on to Enter: none of the rest reaches the shell,
// which would run it and keep it in its history.
TEST_F(ShellSession, KeysAfterTheLimitDoNotReachTheShell) {
    tmux_->type(std::string(127, 'k'));
    tmux_->type("TAILofMyPassword");
    tmux_->type("tail");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("Password longer than 127 characters; nothing was sent.")) << tmux_->screen();
    const std::string s = shellAfter(2);
    EXPECT_EQ(s.find("TAIL"), std::string::npos) << s;
    EXPECT_EQ(s.find("command not found"), std::string::npos) << s;
    EXPECT_NE(s.find("[status 1]\necho\n"), std::string::npos) << s;
}

}  // namespace
