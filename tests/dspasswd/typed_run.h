// dspasswd typed at in a terminal (tmux, UTF-8): started on a workstation, prompts answered as they come,
// and the screen once it has ended, with its status and whether echo is back on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/tmux_session.h"
#include "dspasswd/workstation.h"

namespace dspasswdtest {

class TypedRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!dstest::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }
    // dspasswd in a pane, up to its first prompt.
    void start(const Station& station, const std::string& arguments = "") {
        station.prepareRun();
        const std::string script = "env DSPASS_STATION=" + station.directory().string() + " " + DSPASSWD_BINARY +
                                   " " + arguments +
                                   "; echo \"[status $?]\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo; "
                                   "sleep 30";
        tmux_ = std::make_unique<dstest::TmuxSession>("sh -c " + dstest::shellQuoted(script));
        ASSERT_TRUE(tmux_->waitFor("Current password:")) << tmux_->screen();
    }
    // Types the text and Enter once the prompt is on the screen that many times.
    void answer(const std::string& prompt, const std::string& text, int times = 1) {
        ASSERT_TRUE(tmux_->waitFor(prompt, times)) << tmux_->screen();
        tmux_->type(text);
        tmux_->keys("Enter");
    }
    // The screen once the command has ended.
    std::string ended() {
        EXPECT_TRUE(tmux_->waitFor("[status ")) << tmux_->screen();
        return tmux_->screen();
    }

    std::unique_ptr<dstest::TmuxSession> tmux_;
};

}  // namespace dspasswdtest
