// The real dspasswd typed at in a terminal (tmux, UTF-8) against the test kit's login server on loopback,
// whose record of the verbs it was asked shows what was sent and what was not: nothing typed is echoed, a mismatch is asked again, a wrong password ends it before the new one is asked for,
// Ctrl-C ends it at once with nothing sent after it and the terminal given back, and letters outside
// ASCII arrive as the code page's bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "dspasswd/loopback_directory.h"
#include "dspasswd/typed_run.h"
#include "dspasswd/workstation.h"

namespace {

using dspasswdtest::LoopbackDirectory;
using dspasswdtest::Station;

constexpr uint32_t kChangeVerb = 55;
constexpr uint32_t kFinishLoginVerb = 58;

class Interactive : public dspasswdtest::TypedRun {
protected:
    // Against a server holding this password.
    void begin(const std::string& password, const std::string& arguments = "", int country = 1, int codePage = 437) {
        directory_ = std::make_unique<LoopbackDirectory>(password);
        station_ = std::make_unique<Station>(directory_->address(), country, codePage);
        start(*station_, arguments);
    }
    bool sent(uint32_t verb) {
        const auto verbs = directory_->verbs();
        return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
    }

    std::unique_ptr<LoopbackDirectory> directory_;
    std::unique_ptr<Station> station_;
};

TEST_F(Interactive, AMismatchIsAskedAgainAndNothingTypedIsShown) {
    begin("Secret1");
    EXPECT_NE(tmux_->screen().find("Changing the password of CN=Admin\n"), std::string::npos) << tmux_->screen();
    tmux_->type("Secreu");
    tmux_->keys("BSpace Up");  // Backspace erases, an arrow key is no part of a password
    answer("Current password:", "t1");
    answer("New password:", "Ample-Harbour-42");
    answer("Retype new password:", "Ample-Harbour-43");
    ASSERT_TRUE(tmux_->waitFor("Sorry, the passwords do not match.")) << tmux_->screen();
    answer("New password:", "Ample-Harbour-42", 2);
    answer("Retype new password:", "Ample-Harbour-42", 2);
    const std::string s = ended();
    EXPECT_NE(s.find("Password changed.\n[status 0]"), std::string::npos) << s;
    EXPECT_EQ(s.find("Secre"), std::string::npos) << s;
    EXPECT_EQ(s.find("Ample"), std::string::npos) << s;
    EXPECT_TRUE(directory_->passwordIs("Ample-Harbour-42"));
}

TEST_F(Interactive, AWrongPasswordEndsItBeforeTheNewOneIsAskedFor) {
    begin("Secret1");
    answer("Current password:", "Secret2");
    const std::string s = ended();
    EXPECT_NE(s.find("dspasswd: The current password is not correct (code FD63).\n[status 1]"), std::string::npos) << s;
    EXPECT_EQ(s.find("New password"), std::string::npos) << s;
    EXPECT_FALSE(sent(kFinishLoginVerb));
    EXPECT_TRUE(directory_->passwordIs("Secret1"));
}

TEST_F(Interactive, CtrlCEndsItAtOnceWithNothingSentAfterItAndEchoBack) {
    begin("Secret1");
    answer("Current password:", "Secret1");
    ASSERT_TRUE(tmux_->waitFor("New password:")) << tmux_->screen();
    const std::size_t verbsBefore = directory_->verbs().size();
    tmux_->type("Ample-Har");
    tmux_->keys("C-c");
    const std::string s = ended();
    EXPECT_NE(s.find("dspasswd: Interrupted by Ctrl-C; nothing more was sent.\n[status 130]\necho\n"), std::string::npos)
        << s;
    EXPECT_EQ(directory_->verbs().size(), verbsBefore) << "nothing sent after Ctrl-C";
    EXPECT_TRUE(directory_->passwordIs("Secret1"));
}

TEST_F(Interactive, CtrlCAtTheFirstPromptSendsNothingAtAll) {
    begin("Secret1", "--check");
    tmux_->type("Sec");
    tmux_->keys("C-c");
    EXPECT_NE(ended().find("[status 130]"), std::string::npos);
    EXPECT_TRUE(directory_->verbs().empty());
}

// Code page 850 holds u-umlaut at 81h and sharp s at E1h: the server holds the hash of those bytes, as it
// would for a user who typed them at a DOS workstation with that code page.
TEST_F(Interactive, LettersOutsideAsciiArriveInTheCodePage) {
    begin("J\x81rgen-Harbour-42", "", 49, 850);
    answer("Current password:", "j\xC3\xBCrgen-harbour-42");  // in lower case: a to z count the same
    answer("New password:", "M\xC3\xBCller-Stra\xC3\x9F" "e-9");
    answer("Retype new password:", "M\xC3\xBCller-Stra\xC3\x9F" "e-9");
    EXPECT_NE(ended().find("Password changed.\n[status 0]"), std::string::npos) << tmux_->screen();
    EXPECT_TRUE(directory_->passwordIs("M\x81ller-Stra\xE1" "e-9"));
}

#ifdef DSPASSWD_RATED
TEST_F(Interactive, AWeakPasswordIsWarnedOfAndKeptWhenTypedAgain) {
    begin("Secret1");
    answer("Current password:", "Secret1");
    answer("New password:", "secret1");  // the current password in another case: the same one to the directory
    ASSERT_TRUE(tmux_->waitFor("BAD PASSWORD: ")) << tmux_->screen();
    EXPECT_NE(tmux_->screen().find("Choose another, or type the same one again to keep it."), std::string::npos);
    answer("New password:", "abc", 2);
    ASSERT_TRUE(tmux_->waitFor("BAD PASSWORD: The password is shorter than")) << tmux_->screen();
    answer("New password:", "ABC", 3);  // the same to the directory: kept
    answer("Retype new password:", "abc");
    EXPECT_NE(ended().find("Password changed.\n[status 0]"), std::string::npos) << tmux_->screen();
    EXPECT_TRUE(directory_->passwordIs("ABC"));
}
#endif

// --stdin at the console: the lines are typed without prompts and without echo.
TEST_F(Interactive, StandardInputAtTheConsoleIsTypedWithoutEcho) {
    directory_ = std::make_unique<LoopbackDirectory>("Secret1");
    station_ = std::make_unique<Station>(directory_->address());
    const std::string script = "env DSPASS_STATION=" + station_->directory().string() + " " + DSPASSWD_BINARY +
                               " --stdin; echo \"[status $?]\"; sleep 30";
    tmux_ = std::make_unique<dstest::TmuxSession>("sh -c " + dstest::shellQuoted(script));
    ASSERT_TRUE(tmux_->waitFor("Changing the password of CN=Admin")) << tmux_->screen();
    tmux_->type("Secret1");
    tmux_->keys("Enter");
    tmux_->type("Ample-Harbour-42");
    tmux_->keys("Enter");
    const std::string s = ended();
    EXPECT_NE(s.find("Password changed.\n[status 0]"), std::string::npos) << s;
    EXPECT_EQ(s.find("password:"), std::string::npos) << "no prompts: " << s;
    EXPECT_EQ(s.find("Secret1"), std::string::npos) << s;
    EXPECT_TRUE(directory_->passwordIs("Ample-Harbour-42"));
}

TEST_F(Interactive, ThreeMismatchesChangeNothing) {
    begin("Secret1");
    answer("Current password:", "Secret1");
    for (int round = 1; round <= 3; ++round) {
        answer("New password:", "Ample-Harbour-42", round);
        answer("Retype new password:", "Ample-Harbour-" + std::to_string(50 + round), round);
    }
    const std::string s = ended();
    EXPECT_NE(s.find("No new password was settled in three tries; the password was not changed.\n[status 4]"),
              std::string::npos)
        << s;
    EXPECT_FALSE(sent(kChangeVerb));
}

}  // namespace
