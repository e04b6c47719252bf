// Bad command lines: the usage on standard error, the usage status, nothing asked for and nothing sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dspasswd/loopback_directory.h"
#include "dspasswd/workstation.h"

namespace {

// One command line that must be refused. The name becomes the suffix of the test's name, so it has
// to be unique in the list; problem is the text expected right after "dspasswd: " on standard
// error.
struct BadUsage {
    const char* name;
    std::vector<std::string> arguments;
    std::string problem;
};

class UsageRun : public ::testing::TestWithParam<BadUsage> {};

TEST_P(UsageRun, PrintsTheUsageAndSendsNothing) {
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address());
    // Both passwords wait on standard input, so a run that went on past its arguments would have
    // what it needs to reach the server, and the check of the verbs below would show it.
    const auto o = dspasswdtest::runDspasswd(station, GetParam().arguments, "Secret1\nAmple-Harbour-42\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "") << "nothing asked for";
    EXPECT_NE(o.err.find("dspasswd: " + GetParam().problem), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Usage: dspasswd [--user NAME] [--check] [--stdin]\n"), std::string::npos) << o.err;
    EXPECT_TRUE(directory.verbs().empty());
}

// NameTooLong sits just past the limit: "CN=" is 3 characters and the 254 letters make 257, one
// over 256. UserWithoutName ends the command line at --user, while UserWithEmptyName gives an
// empty value after the equals sign; both must end in the same message.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageRun,
    ::testing::Values(
        BadUsage{"UnknownOption", {"--frobnicate"}, "There is no such option. (--frobnicate)"},
        BadUsage{"PasswordOption", {"--stdin", "--password=Secret1"}, "There is no such option. (--password=Secret1)"},
        BadUsage{"ShortOption", {"-u", "CN=Admin"}, "There is no such option. (-u)"},
        BadUsage{"ExtraArgument", {"--stdin", "Secret1"},
                 "dspasswd takes no arguments besides its options; passwords are never given here. (Secret1)"},
        BadUsage{"UserWithoutName", {"--stdin", "--user"}, "--user needs the NAME of an entry."},
        BadUsage{"UserWithEmptyName", {"--user="}, "--user needs the NAME of an entry."},
        BadUsage{"UserTwice", {"--user", "CN=Admin", "--user", "CN=Other"}, "--user is given twice."},
        BadUsage{"CheckTwice", {"--check", "--check"}, "--check is given twice."},
        BadUsage{"StdinTwice", {"--stdin", "--stdin"}, "--stdin is given twice."},
        BadUsage{"NameTooLong", {"--user", "CN=" + std::string(254, 'a')},
                 "The NAME given with --user is longer than 256 characters."}),
    [](const ::testing::TestParamInfo<BadUsage>& info) { return std::string(info.param.name); });

TEST(UsageRun, HelpAndVersionWinAndSendNothing) {
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address());
    // The unknown option comes first, yet --help still wins with status 0; an unknown option
    // without it gives 2, as in the table above.
    auto help = dspasswdtest::runDspasswd(station, {"--bogus", "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: dspasswd"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status: 0 changed"), std::string::npos);
    auto version = dspasswdtest::runDspasswd(station, {"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("dspasswd "), std::string::npos);
#ifdef DSPASSWD_RATED
    // The expected rating line follows the DSPASSWD_RATED this test is compiled with, so that must
    // match how the binary was built.
    EXPECT_NE(version.out.find("Password rating: libpwquality"), std::string::npos) << version.out;
#else
    EXPECT_NE(version.out.find("Password rating: not built in"), std::string::npos) << version.out;
#endif
    EXPECT_TRUE(directory.verbs().empty());
}

TEST(UsageRun, NoServerAnsweringIsItsOwnStatus) {
    // A socket that is never read: the requester's every transmission goes unanswered.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so bind picks a free one and getsockname reads back which. The socket
    // stays open until the run has ended, since a datagram to a closed port can bring back a
    // port-unreachable error instead of silence.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length);
    // Country 1, code page 437 and true repeat the defaults, written out to reach the last
    // parameter, which adds a line to the profile's Requester section.
    dspasswdtest::Station station(platform::requester::ipxForUdp(0x0000D501, INADDR_LOOPBACK, ntohs(a.sin_port)), 1, 437,
                                  true, "  RETRANSMIT TIMEOUT = 20\n");
    const auto o = dspasswdtest::runDspasswd(station, {"--stdin"}, "Secret1\nAmple-Harbour-42\n");
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.err.find("No directory server answered (code 89FF)."), std::string::npos) << o.err;
    ::close(silent);
}

TEST(UsageRun, NoRequesterIsUnreachable) {
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address());
    // env -u drops the variable even when the test's own environment has it, and standard error
    // joins the pipe because popen passes on standard output alone.
    const std::string command = std::string("env -u DSPASS_STATION ") + DSPASSWD_BINARY + " --stdin </dev/null 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512] = {};
    // Reading one byte less than the buffer holds keeps its last zero, so buffer can be printed as
    // a string on failure.
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
    const int raw = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(raw), 3);
    EXPECT_NE(std::string(buffer, n).find("No requester is loaded at this workstation"), std::string::npos) << buffer;
}

// A workstation the requester cannot find looks like one with nothing loaded; the refusal names why.
struct MissingStation {
    const char* name;
    std::string environment;  // before the command, with @ for the station's folder
    std::string cause;
};

constexpr const char* kNotSet = "; DSPASS_STATION is not set: it names the workstation's directory, the one with its NET.CFG";

class StationCause : public ::testing::TestWithParam<MissingStation> {};

TEST_P(StationCause, NoRequesterNamesWhatIsMissing) {
    dspasswdtest::LoopbackDirectory directory("Secret1");
    dspasswdtest::Station station(directory.address());
    // The constructor wrote this profile; without it the folder still exists, which is what
    // NoProfile needs. The plain file beside it is for AFile.
    std::filesystem::remove(station.directory() / "NET.CFG");
    std::ofstream(station.directory() / "plain-file") << "not a folder\n";
    // Puts the station's folder in place of the first @: with the folder /tmp/s,
    // "DSPASS_STATION=@/gone" becomes "DSPASS_STATION=/tmp/s/gone". Text without an @ comes back
    // unchanged.
    auto here = [&](std::string text) {
        if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, station.directory().string());
        return text;
    };
    const std::string environment = here(GetParam().environment), cause = here(GetParam().cause);
    for (const std::string binary : {DSPASSWD_BINARY " --stdin --user CN=Admin", DSLOGIN_BINARY " --stdin CN=Admin"}) {
        const std::string command = "env " + environment + " " + binary + " </dev/null 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[1024] = {};
        std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
        const int raw = ::pclose(p);
        const std::string err(buffer, n);
        EXPECT_EQ(WEXITSTATUS(raw), 3) << binary << ": " << err;
        EXPECT_NE(err.find("No requester is loaded"), std::string::npos) << err;
        // The cause must stand directly before the code, so each expected text runs to the end of
        // the message; AFile gives just its tail, and the others begin with the punctuation that
        // joins them on.
        EXPECT_NE(err.find(cause + " (code 88FF)."), std::string::npos) << binary << ": " << err;
    }
    EXPECT_TRUE(directory.verbs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Environments, StationCause,
    ::testing::Values(
        MissingStation{"Unset", "-u DSPASS_STATION", kNotSet},
        MissingStation{"Empty", "DSPASS_STATION=", kNotSet},
        MissingStation{"NoSuchFolder", "DSPASS_STATION=@/gone", ": DSPASS_STATION names @/gone, which does not exist"},
        MissingStation{"AFile", "DSPASS_STATION=@/plain-file", "which is not a directory"},
        MissingStation{"NoProfile", "DSPASS_STATION=@", ", which holds no NET.CFG"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
