// The real dspasswd typed at in a terminal (tmux, UTF-8) against the test kit's login server on loopback,
// whose record of the verbs it was asked shows what was sent and what was not: nothing typed is echoed, a mismatch is asked again, a wrong password ends it before the new one is asked for,
// Ctrl-C ends it at once with nothing sent after it and the terminal given back, and letters outside
// ASCII arrive as the code page's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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

// Ctrl-Z stops dspasswd as it stops any terminal program: the shell has its terminal back (echo on), and
// after fg the prompt is shown again and the entry goes on without echo, keeping what was typed before.
TEST_F(Interactive, CtrlZStopsItAndFgGoesOnWithoutEcho) {
    directory_ = std::make_unique<LoopbackDirectory>("Secret1");
    station_ = std::make_unique<Station>(directory_->address());
    tmux_ = std::make_unique<dstest::TmuxSession>("env PS1='[sh]' bash --norc --noprofile -i");
    ASSERT_TRUE(tmux_->waitFor("[sh]")) << tmux_->screen();
    tmux_->type("DSPASS_STATION=" + station_->directory().string() + " " + DSPASSWD_BINARY);
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("Current password:")) << tmux_->screen();
    tmux_->type("Sec");
    tmux_->keys("C-z");
    ASSERT_TRUE(tmux_->waitFor("Stopped")) << tmux_->screen();
    tmux_->type("stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo");
    tmux_->keys("Enter");
    ASSERT_TRUE(tmux_->waitFor("\necho\n")) << "the shell has its echo back: " << tmux_->screen();
    tmux_->type("fg");
    tmux_->keys("Enter");
    answer("Current password:", "ret1", 2);
    ASSERT_TRUE(tmux_->waitFor("New password:")) << "Secret1 was verified: " << tmux_->screen();
    tmux_->keys("C-c");
    ASSERT_TRUE(tmux_->waitFor("Interrupted by Ctrl-C")) << tmux_->screen();
    ASSERT_TRUE(tmux_->waitFor("[sh]", 4)) << "the shell prompts again: " << tmux_->screen();  // keys typed before go with the program's
    tmux_->type("echo \"[status $?]\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo; echo '[done]'");
    tmux_->keys("Enter");
    ended();
    // The terminal's mode comes after the status: read the screen once the line has all of it.
    EXPECT_TRUE(tmux_->waitFor("[done]", 2)) << tmux_->screen();  // the typed line shows it once
    const std::string s = tmux_->screen();
    EXPECT_NE(s.find("[status 130]\necho\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("ret1"), std::string::npos) << s;
    EXPECT_TRUE(directory_->passwordIs("Secret1"));
}

// Each control key as dspasswd(1) says: Ctrl-D on an empty entry ends the input, Ctrl-\ quits as Ctrl-C
// does, and any other is refused with a sentence, the entry starting again; nothing is sent for them.
struct ControlKey {
    const char* name;
    const char* tmuxKeys;  // typed after "Sec"
    bool emptyFirst;       // the key comes on an empty entry
    const char* shown;
    int status;
};

void PrintTo(const ControlKey& c, std::ostream* os) { *os << c.name; }

class ControlKeys : public dspasswdtest::TypedRun, public ::testing::WithParamInterface<ControlKey> {};

TEST_P(ControlKeys, AreNotPartOfThePassword) {
    const ControlKey& c = GetParam();
    LoopbackDirectory directory("Secret1");
    Station station(directory.address());
    start(station, "--check");
    if (!c.emptyFirst) tmux_->type("Sec");
    tmux_->keys(c.tmuxKeys);
    ASSERT_TRUE(tmux_->waitFor(c.shown)) << tmux_->screen();
    if (c.status == 0) {
        answer("Current password:", "Secret1", 2);  // asked again, and what came before the key is gone
        EXPECT_TRUE(tmux_->waitFor("The password is correct.")) << tmux_->screen();
    }
    const std::string s = ended();
    EXPECT_NE(s.find("[status " + std::to_string(c.status) + "]\necho\n"), std::string::npos) << s;
    const auto verbs = directory.verbs();
    EXPECT_EQ(std::count(verbs.begin(), verbs.end(), 56u), c.status == 0 ? 1 : 0) << "one verification at most";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ControlKeys,
    ::testing::Values(
        ControlKey{"CtrlDOnAnEmptyEntry", "C-d", true, "The input ended before Enter; nothing was sent.", 4},
        ControlKey{"CtrlBackslash", "C-\\\\", false, "Quit by Ctrl-\\; nothing more was sent.", 131},
        ControlKey{"CtrlDAfterText", "C-d", false, "Ctrl-D is a control key, not part of a password; type the password again.", 0},
        ControlKey{"CtrlA", "C-a", false, "Ctrl-A is a control key, not part of a password; type the password again.", 0},
        ControlKey{"Tab", "Tab", false, "Tab is a control key, not part of a password; type the password again.", 0}),
    [](const ::testing::TestParamInfo<ControlKey>& info) { return std::string(info.param.name); });

// A character the code page lacks is refused as a whole, not kept as the bytes of its UTF-8 form (which
// Backspace would then take apart one by one).
TEST_F(Interactive, ACharacterTheCodePageLacksIsRefusedWithASentence) {
    begin("Secret1", "--check");
    tmux_->type("Kw\xF0\x9F\x98\x80");
    tmux_->keys("BSpace");
    ASSERT_TRUE(tmux_->waitFor("That character cannot be typed at a workstation with code page 437; type the "
                               "password again."))
        << tmux_->screen();
    answer("Current password:", "Secret1", 2);
    const std::string s = ended();
    EXPECT_NE(s.find("The password is correct.\n[status 0]"), std::string::npos) << s;
}

// In a double-byte code page Backspace erases both bytes of the last character: 932's katakana wa is
// 83h 8Fh, and the server holds pa and su (83h 70h 83h 58h) then 1.
TEST_F(Interactive, BackspaceErasesAWholeDoubleByteCharacter) {
    begin("\x83\x70\x83\x58" "1", "--check", 81, 932);
    tmux_->type("\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF");  // pa su wa, in UTF-8
    tmux_->keys("BSpace");
    answer("Current password:", "1");
    const std::string s = ended();
    EXPECT_NE(s.find("The password is correct.\n[status 0]"), std::string::npos) << s;
}

// A terminal that does not say it speaks UTF-8 sends its own bytes for letters outside ASCII; they pass,
// with one warning that the password may then not be the one a workstation would send.
TEST_F(Interactive, ATerminalWithoutUtf8IsWarnedOfOnce) {
    directory_ = std::make_unique<LoopbackDirectory>("Secret1");
    station_ = std::make_unique<Station>(directory_->address());
    const std::string script = "env LC_ALL=C LANG=C DSPASS_STATION=" + station_->directory().string() + " " +
                               DSPASSWD_BINARY + " --check; echo \"[status $?]\"; sleep 30";
    tmux_ = std::make_unique<dstest::TmuxSession>("sh -c " + dstest::shellQuoted(script), 250);
    ASSERT_TRUE(tmux_->waitFor("Current password:")) << tmux_->screen();
    tmux_->type("J\xC3\xBCrgen-\xC3\xBC");
    ASSERT_TRUE(tmux_->waitFor("may not match")) << tmux_->screen();
    tmux_->keys("C-u");
    answer("Current password:", "Secret1", 2);  // the prompt is shown again below the warning
    const std::string s = ended();
    EXPECT_NE(s.find("This terminal does not say it speaks UTF-8"), std::string::npos) << s;
    EXPECT_EQ(s.find("may not match", s.find("may not match") + 1), std::string::npos) << "warned once: " << s;
    EXPECT_NE(s.find("The password is correct.\n[status 0]"), std::string::npos) << s;
}

// The workstation's state file locked by this test process, as another program on the workstation holds it.
class HeldWorkstation {
public:
    explicit HeldWorkstation(const Station& station)
        : fd_(::open((station.directory() / "STATION.DAT").c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldWorkstation() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class WaitingForTheWorkstation : public dspasswdtest::TypedRun {
protected:
    void SetUp() override {
        dspasswdtest::TypedRun::SetUp();
        if (IsSkipped()) return;
        directory_ = std::make_unique<LoopbackDirectory>("Secret1");
        station_ = std::make_unique<Station>(directory_->address());
        held_ = std::make_unique<HeldWorkstation>(*station_);
        const std::string script = "env DSPASS_STATION=" + station_->directory().string() + " " + DSPASSWD_BINARY +
                                   " --check; echo \"[status $?]\"; stty -a | tr ' ;' '\\n\\n' | grep -x -e echo "
                                   "-e -echo; echo '[done]'; sleep 30";
        tmux_ = std::make_unique<dstest::TmuxSession>("sh -c " + dstest::shellQuoted(script), 250);
    }
    const std::string holder_ = "another program (PID " + std::to_string(::getpid()) + ") is using this workstation";
    std::unique_ptr<LoopbackDirectory> directory_;
    std::unique_ptr<Station> station_;
    std::unique_ptr<HeldWorkstation> held_;
};

// It says at once that it waits and for whom, typed keys are not shown meanwhile and are not taken for the
// password; once the other program lets go, the prompt comes.
TEST_F(WaitingForTheWorkstation, SaysSoAtOnceWithEchoOffAndGoesOnWhenItIsFree) {
    ASSERT_TRUE(tmux_->waitFor(holder_ + "; waiting up to 5 seconds for it to end")) << tmux_->screen();
    tmux_->type("Typed-While-Waiting");
    tmux_->keys("Enter");
    held_->release();
    answer("Current password:", "Secret1");
    ended();
    EXPECT_TRUE(tmux_->waitFor("[done]")) << tmux_->screen();  // the terminal's mode follows the status
    const std::string s = tmux_->screen();
    EXPECT_NE(s.find("The password is correct.\n[status 0]\necho\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("Typed-While"), std::string::npos) << s;
}

// Held past the wait, it names the program and ends with the workstation's status, having sent nothing.
TEST_F(WaitingForTheWorkstation, NamesTheOtherProgramWhenItKeepsTheWorkstation) {
    ended();
    EXPECT_TRUE(tmux_->waitFor("[done]")) << tmux_->screen();
    const std::string s = tmux_->screen();
    EXPECT_NE(s.find("dspasswd: A" + holder_.substr(1) + " (" + station_->directory().string() +
                     "); try again once it has ended (code 88FF).\n[status 5]\necho\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("Nobody is logged in"), std::string::npos) << s;
    EXPECT_TRUE(directory_->verbs().empty());
}

}  // namespace
