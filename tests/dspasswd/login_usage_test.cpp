// dslogin's and dslogout's command lines: a bad one gets the usage and the usage status with nothing
// asked for and nothing sent; help and version; a workstation without a requester.
#include <gtest/gtest.h>

#include "dspasswd/loopback_directory.h"
#include "dspasswd/workstation.h"

namespace {

struct LoginUsage {
    const char* name;
    const char* binary;
    std::vector<std::string> arguments;
    std::string problem;  // after "PROGRAM: "
};

class LoginUsageRun : public ::testing::TestWithParam<LoginUsage> {};

TEST_P(LoginUsageRun, PrintsTheUsageAndSendsNothing) {
    const LoginUsage& c = GetParam();
    // Keeps what follows the last slash: for "/b/dslogin" rfind gives 2 and the name starts at 3.
    // Without a slash, npos + 1 wraps to 0 and the whole string is kept.
    const std::string program = std::string(c.binary).substr(std::string(c.binary).rfind('/') + 1);
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address(), 1, 437, false);
    // The right password waits on standard input, so an empty record of verbs below means that the
    // command line stopped the program, not that it had no password to send.
    const auto o = dspasswdtest::runCommand(station, c.binary, c.arguments, "Secret1\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "") << "nothing asked for";
    // Searching for the joined text requires the usage to follow the problem on the very next
    // line; other output may still come before or after it.
    EXPECT_NE(o.err.find(program + ": " + c.problem + "\nUsage: " + program), std::string::npos) << o.err;
    EXPECT_TRUE(directory.verbs().empty());
}

// The name of each row becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores. The overlong name has 257 characters, one past the limit its
// message states.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LoginUsageRun,
    ::testing::Values(
        LoginUsage{"UnknownOption", DSLOGIN_BINARY, {"--frobnicate", "CN=Admin"}, "There is no such option. (--frobnicate)"},
        LoginUsage{"TwoNames", DSLOGIN_BINARY, {"CN=Admin", "Secret1"},
                   "dslogin takes one NAME; passwords are never given here. (Secret1)"},
        LoginUsage{"StdinWithoutAName", DSLOGIN_BINARY, {"--stdin"}, "--stdin needs the NAME of the entry."},
        LoginUsage{"StdinTwice", DSLOGIN_BINARY, {"--stdin", "--stdin", "CN=Admin"}, "--stdin is given twice."},
        LoginUsage{"AnEmptyName", DSLOGIN_BINARY, {""}, "The NAME is empty."},
        LoginUsage{"AnOverlongName", DSLOGIN_BINARY, {std::string(257, 'a')}, "The NAME is longer than 256 characters."},
        LoginUsage{"LogoutWithAnArgument", DSLOGOUT_BINARY, {"CN=Admin"}, "dslogout takes no arguments. (CN=Admin)"},
        LoginUsage{"LogoutWithAnOption", DSLOGOUT_BINARY, {"--all"}, "There is no such option. (--all)"}),
    [](const ::testing::TestParamInfo<LoginUsage>& info) { return std::string(info.param.name); });

TEST(LoginCommands, HelpAndVersionWinOverEverythingElse) {
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address(), 1, 437, false);
    for (const char* binary : {DSLOGIN_BINARY, DSLOGOUT_BINARY}) {
        // The unknown option comes first on purpose: alone it would end with status 2, as in the
        // cases above, but --help still wins.
        auto o = dspasswdtest::runCommand(station, binary, {"--bogus", "--help"}, "");
        EXPECT_EQ(o.status, 0) << binary;
        EXPECT_NE(o.out.find("Usage: "), std::string::npos) << o.out;
        o = dspasswdtest::runCommand(station, binary, {"--version"}, "");
        EXPECT_EQ(o.status, 0) << binary;
        // Matches a version whose major number is 0, set off by a space; a program reporting 1.0
        // would fail here.
        EXPECT_NE(o.out.find(" 0."), std::string::npos) << o.out;
    }
    EXPECT_TRUE(directory.verbs().empty());
}

TEST(LoginCommands, WithoutARequesterTheyAreUnreachable) {
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address(), 1, 437, false);
    // The server keeps running, so status 3 below comes from the missing file and not from a
    // directory that is away. The file stays removed for the dslogout run too.
    std::filesystem::remove(station.directory() / "NET.CFG");
    // A well-formed command line gets past the usage check, which would otherwise end the run with
    // status 2 before the requester matters.
    auto o = dspasswdtest::runCommand(station, DSLOGIN_BINARY, {"--stdin", "CN=Admin"}, "Secret1\n");
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.err.find("dslogin: No requester is loaded"), std::string::npos) << o.err;
    o = dspasswdtest::runCommand(station, DSLOGOUT_BINARY, {}, "");
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.err.find("dslogout: No requester is loaded"), std::string::npos) << o.err;
}

}  // namespace
