// A signal that ends the program while its keyboard is read in raw mode leaves the terminal as it found
// it: echo and line editing back on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/tmux_session.h"

namespace {

namespace fs = std::filesystem;

class TerminalSignal : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!dstest::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
        station_ = fs::temp_directory_path() / ("dspass-signal-" + std::to_string(::getpid()) + GetParam());
        fs::create_directories(station_);
        std::ofstream(station_ / "NET.CFG") << "Workstation\n  RESIDENT = VLM\n";
    }
    void TearDown() override {
        if (!station_.empty()) fs::remove_all(station_);
    }
    fs::path station_;
};

TEST_P(TerminalSignal, GivesTheTerminalBack) {
    // The command is the pane shell's one child; after it the shell shows the terminal's mode.
    const std::string script = "env DSPASS_STATION=" + station_.string() + " " + DSPASS_BINARY +
                               "; echo \"[status $?]\"; stty -a | tr ' ;' '\\n\\n' | "
                               "grep -x -e -echo -e echo -e -icanon -e icanon | tr '\\n' ' '; echo '[mode]'; sleep 30";
    dstest::TmuxSession tmux("sh -c " + dstest::shellQuoted(script));
    ASSERT_TRUE(tmux.waitFor("Original Password:")) << tmux.screen();
    std::string pid = dstest::shell("ps -o pid= --ppid " + tmux.panePid() + " | tr -d ' \\n'");
    ASSERT_FALSE(pid.empty()) << tmux.screen();
    dstest::shell(std::string("kill -") + GetParam() + " " + pid);
    ASSERT_TRUE(tmux.waitFor("[mode]")) << tmux.screen();
    std::string s = tmux.screen();
    EXPECT_NE(s.find(" echo "), std::string::npos) << s;
    EXPECT_NE(s.find("icanon "), std::string::npos) << s;
    EXPECT_EQ(s.find("-echo"), std::string::npos) << s;
    EXPECT_EQ(s.find("-icanon"), std::string::npos) << s;
    EXPECT_EQ(s.find("[status 1]"), std::string::npos) << "the signal ended the program, not the input: " << s;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal, ::testing::Values("TERM", "HUP", "INT", "QUIT"));

}  // namespace
