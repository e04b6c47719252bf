// The real dspasswd against real dsserver processes on loopback ports: FS1 holds O=Org and the
// workstation's connection, FS2 holds OU=Sales.O=Org behind a referral list, FS3 OU=Lab.O=Org behind a
// kind 2 answer. What the server holds afterwards is asked through dspasswd --check.
#include <gtest/gtest.h>

#include <memory>

#include "dspasswd/typed_run.h"
#include "dspasswd/workstation.h"
#include "kit/server_process.h"

namespace {

using dspasswdtest::Outcome;
using dspasswdtest::Station;

constexpr uint32_t kFs1Network = 0x0000D501;
constexpr uint32_t kLoopback = 0x7F000001;

// The test tree's servers, started; intruder detection after that many refused proofs (0: none).
class RealServers {
public:
    // By default nothing locks, so a case may send wrong passwords without shutting out the check
    // that follows it.
    explicit RealServers(unsigned lockAttempts = 0) : network_(serverkit::testTree(60, lockAttempts)) {
        // Only FS1's endpoint is kept, because the workstation connects to FS1 alone and is led
        // from there to the other two.
        const serverkit::Endpoint fs1 = network_.start("FS1");
        network_.start("FS2");
        network_.start("FS3");
        address_ = platform::requester::ipxForUdp(kFs1Network, kLoopback, fs1.port);
    }
    const platform::requester::IpxAddress& fs1() const { return address_; }

private:
    // The server processes live as long as this member. The address is a plain value and can
    // outlast them, which the unreachable case relies on.
    serverkit::ServerNetwork network_;
    platform::requester::IpxAddress address_{};
};

// True only if dspasswd ends with 0. Every other ending gives false, whether the password is
// wrong, the entry is unknown or no server answers, so a false result does not say which.
bool holds(const Station& station, const std::string& user, const std::string& password) {
    const Outcome o = dspasswdtest::runDspasswd(station, {"--check", "--stdin", "--user", user}, password + "\n");
    return o.status == 0;
}

// One run of dspasswd and what must be true after it. user and now are needed for refusals too,
// where now is the old password.
struct ServerCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string err;  // a part of standard error; empty: nothing there
    std::string out;
    std::string user;  // whose password is asked for afterwards
    std::string now;   // and what it is
};

class AgainstDsserver : public ::testing::TestWithParam<ServerCase> {};

TEST_P(AgainstDsserver, EndsAsDocumented) {
    const ServerCase& c = GetParam();
    // Each case starts its own servers, because many of them change a password and the next one
    // counts on the original.
    RealServers servers;
    Station station(servers.fs1());
    station.bootBeforeEachRun();
    const Outcome o = dspasswdtest::runDspasswd(station, c.arguments, c.input);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // An empty text is found in any string, so the search below would accept any error output;
    // emptiness needs this exact comparison.
    if (c.err.empty()) {
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    // An empty out matches whatever was printed, so refusals do not check standard output.
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    // A second run asks the server itself, so a success message without a stored change fails
    // here, and so does a refusal that changed the password after all.
    EXPECT_TRUE(holds(station, c.user, c.now)) << c.user << " holds " << c.now;
}

// Status 0 is done and 1 is a refusal. Case folding is tried both ways: SECRET is accepted for
// secret, and Ample-Harbour-42 checks out as AMPLE-HARBOUR-42. For the same reason PAT-PASS is the
// old pat-pass again and is refused as used before. Where the named entry does not exist or has no
// password, the check afterwards asks about CN=Admin instead.
INSTANTIATE_TEST_SUITE_P(
    Dsserver, AgainstDsserver,
    ::testing::Values(
        ServerCase{"ChangesTheLoggedInUsersPassword", {"--stdin"}, "secret\nAmple-Harbour-42\n", 0, "",
                   "Changing the password of CN=Admin\nPassword changed.\n", "CN=Admin", "Ample-Harbour-42"},
        ServerCase{"TheCaseOfAToZDoesNotMatter", {"--stdin"}, "SECRET\nAmple-Harbour-42\n", 0, "", "Password changed.",
                   "CN=Admin", "AMPLE-HARBOUR-42"},
        ServerCase{"ChecksOnly", {"--check", "--stdin"}, "secret\n", 0, "", "The password is correct.", "CN=Admin",
                   "secret"},
        ServerCase{"AWrongPassword", {"--stdin"}, "secret2\nAmple-Harbour-42\n", 1,
                   "dspasswd: The current password is not correct (code FD63).\n", "", "CN=Admin", "secret"},
        ServerCase{"AnEntryBehindAReferralList", {"--stdin", "--user", "CN=Kim.OU=Sales"}, "sales1\nAmple-Harbour-42\n",
                   0, "", "Password changed.", "CN=Kim.OU=Sales", "Ample-Harbour-42"},
        ServerCase{"AnEntryOnAServerNamedByAddress", {"--stdin", "--user", "CN=Lee.OU=Lab"}, "lab1\nAmple-Harbour-42\n",
                   0, "", "Password changed.", "CN=Lee.OU=Lab", "Ample-Harbour-42"},
        ServerCase{"ShorterThanThePolicy", {"--stdin", "--user", "CN=Pat"}, "pat-pass\nQx7#z\n", 1,
                   "dspasswd: The new password is shorter than the directory allows (code FD3A).\n", "", "CN=Pat",
                   "pat-pass"},
        ServerCase{"TheCurrentOneAgain", {"--stdin", "--user", "CN=Pat"}, "pat-pass\nPAT-PASS\n", 1,
                   "dspasswd: The new password was used before; the directory wants one that was not used recently "
                   "(code FD39).\n",
                   "", "CN=Pat", "pat-pass"},
        ServerCase{"NoSuchEntry", {"--stdin", "--user", "CN=Nobody"}, "x\ny\n", 1,
                   "dspasswd: The directory has no entry of that name (code FDA7).\n", "", "CN=Admin", "secret"},
        ServerCase{"AnEntryWithoutAPassword", {"--stdin", "--check", "--user", "CN=FS1"}, "x\n", 1,
                   "dspasswd: That entry has no password to change: it is not a user (code FD36).\n", "", "CN=Admin",
                   "secret"}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST(AgainstDsserverLockout, ALockedAccountIsNamedEvenWithTheRightPassword) {
    RealServers servers(3);
    Station station(servers.fs1());
    station.bootBeforeEachRun();
    // Three refusals use up the limit given to RealServers. Each still ends with status 1, and the
    // run after them is the first that must meet the lock.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dspasswdtest::runDspasswd(station, {"--check", "--stdin"}, "wrong\n").status, 1);
    // The password is right this time, so FD3B can come only from the lock and not from a failed
    // proof, which would give FD63.
    const Outcome o = dspasswdtest::runDspasswd(station, {"--stdin"}, "secret\nAmple-Harbour-42\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("dspasswd: The account is locked after too many wrong passwords; it opens again after a while, "
                         "or an administrator can open it (code FD3B).\n"),
              std::string::npos)
        << o.err;
}

TEST(AgainstDsserverStopped, NoServerAnsweringIsUnreachable) {
    // Declared outside the block so that the address survives the servers that gave it.
    platform::requester::IpxAddress fs1{};
    {
        RealServers servers;
        fs1 = servers.fs1();
    }  // the servers have stopped
    // The station is logged in and points at a port whose server is gone. The added setting is the
    // requester's retransmit timeout, which bears on how long the run waits before it gives up.
    Station station(fs1, 1, 437, true, "  RETRANSMIT TIMEOUT = 20\n");
    const Outcome o = dspasswdtest::runDspasswd(station, {"--stdin"}, "secret\nAmple-Harbour-42\n");
    // 3 sets a missing server apart from a refusal by one, which is 1.
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.err.find("No directory server answered (code 89FF)."), std::string::npos) << o.err;
}

// Typed at in a terminal against the real server.
class TypedAgainstDsserver : public dspasswdtest::TypedRun {
protected:
    // A call of its own and not part of the setup, because the arguments and the code page vary by
    // test. The order matters: the station needs the address of running servers, and dspasswd
    // needs the station.
    void begin(const std::string& arguments = "", int country = 1, int codePage = 437) {
        servers_ = std::make_unique<RealServers>();
        station_ = std::make_unique<Station>(servers_->fs1(), country, codePage);
        station_->bootBeforeEachRun();
        start(*station_, arguments);
    }
    // Declared before the station, so the station is destroyed first.
    std::unique_ptr<RealServers> servers_;
    std::unique_ptr<Station> station_;
};

TEST_F(TypedAgainstDsserver, AMismatchIsAskedAgainThenTheChangeIsStored) {
    begin();
    answer("Current password:", "secret");
    answer("New password:", "Ample-Harbour-42");
    answer("Retype new password:", "Ample-Harbour-24");
    ASSERT_TRUE(tmux_->waitFor("Sorry, the passwords do not match.")) << tmux_->screen();
    // Both prompts come a second time after the mismatch, hence the 2; the first ones have been
    // answered already.
    answer("New password:", "Ample-Harbour-42", 2);
    answer("Retype new password:", "Ample-Harbour-42", 2);
    const std::string s = ended();
    EXPECT_NE(s.find("Password changed.\n[status 0]\necho\n"), std::string::npos) << s;
    // Ample is common to the password and its mistyped form, so one search covers both.
    EXPECT_EQ(s.find("Ample"), std::string::npos) << s;
    EXPECT_TRUE(holds(*station_, "CN=Admin", "Ample-Harbour-42"));
}

TEST_F(TypedAgainstDsserver, AWrongPasswordEndsItBeforeTheNewOneIsAskedFor) {
    begin();
    answer("Current password:", "secret2");
    const std::string s = ended();
    EXPECT_NE(s.find("dspasswd: The current password is not correct (code FD63).\n[status 1]"), std::string::npos) << s;
    // The current password is proved before the new one is asked for, so the second prompt must
    // not appear at all.
    EXPECT_EQ(s.find("New password"), std::string::npos) << s;
}

TEST_F(TypedAgainstDsserver, CtrlCLeavesThePasswordAsItWas) {
    begin();
    answer("Current password:", "secret");
    answer("New password:", "Ample-Harbour-42");
    ASSERT_TRUE(tmux_->waitFor("Retype new password:")) << tmux_->screen();
    // Typed without Enter, so that Ctrl-C arrives with a complete, matching password waiting and
    // nothing but the last key missing.
    tmux_->type("Ample-Harbour-42");
    tmux_->keys("C-c");
    // 130 is the shell's usual status for an interrupt: 128 plus signal number 2.
    EXPECT_NE(ended().find("Interrupted by Ctrl-C; nothing more was sent.\n[status 130]\necho\n"), std::string::npos)
        << tmux_->screen();
    EXPECT_TRUE(holds(*station_, "CN=Admin", "secret"));
}

// Typed in UTF-8 with code page 850 in force, the letters reach the server as 850's bytes: the same
// password given as those bytes checks out.
TEST_F(TypedAgainstDsserver, LettersOutsideAsciiAreTheCodePagesBytes) {
    begin("", 49, 850);
    answer("Current password:", "secret");
    // C3 BC and C3 9F are the UTF-8 forms of u-umlaut and sharp s. The literal is split before the
    // e because a hex escape takes every hex digit that follows, and e is one.
    answer("New password:", "M\xC3\xBCller-Stra\xC3\x9F" "e-9");
    // Retyped with a small m and s, which still matches because A to Z are folded; the two other
    // letters are the same both times.
    answer("Retype new password:", "m\xC3\xBCller-stra\xC3\x9F" "e-9");
    EXPECT_NE(ended().find("Password changed.\n[status 0]"), std::string::npos) << tmux_->screen();
    // In code page 850 u-umlaut is 81h and sharp s is E1h. The ASCII letters are in capitals here,
    // so folding is checked along with the bytes.
    EXPECT_TRUE(holds(*station_, "CN=Admin", "M\x81LLER-STRA\xE1" "E-9"));
    EXPECT_FALSE(holds(*station_, "CN=Admin", "M\xC3\xBCller-Stra\xC3\x9F" "e-9")) << "not the terminal's bytes";
}

}  // namespace
