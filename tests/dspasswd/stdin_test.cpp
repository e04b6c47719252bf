// The real dspasswd fed through --stdin, against a directory server on loopback: every line rule, every
// refusal named with its reason and code, and the server's store afterwards.
#include <gtest/gtest.h>

#include <optional>

#include "dscodes.h"
#include "dspasswd/loopback_directory.h"
#include "console/tmux_session.h"
#include "dspasswd/workstation.h"

namespace {

using dspasswdtest::LoopbackDirectory;
using dspasswdtest::Outcome;
using dspasswdtest::Station;

// A refusal of the change comes back through finish login, the change's first sealed request, so that the
// server's store is left as a refusing server leaves it.
constexpr uint32_t kFinishLoginVerb = 58;
// Answers are forced at this verb to refuse the proof of the current password, and silence after
// it means the change has not been sent yet.
constexpr uint32_t kVerifyVerb = 56;
// Silence after this verb is the doubtful case: the server has made the change, but dspasswd does
// not learn of it.
constexpr uint32_t kChangeVerb = 55;
// What the server holds at the start of each case. A case whose now is equal to this expects no
// change at all.
constexpr const char* kPassword = "Secret1";
constexpr const char* kNewPassword = "Ample-Harbour-42";

// The cases fill this by position, so one that forces a code or a silence must write out sent and
// loggedIn first, even with their default values.
struct StdinCase {
    const char* name;
    std::vector<std::string> arguments;
    // Kept as a std::string because it may hold a zero byte. The case with one gives the length 26
    // itself: 8 bytes up to ret1, a line feed, 16 for the new password, a line feed. Without the
    // length the text would stop after Sec.
    std::string input;
    // The cases use 0 for done, 1 for a refusal, 3 for no server, 4 for unusable input, 5 for
    // another failure and 6 for a change whose outcome is unknown.
    int status;
    std::string err;                  // a part of standard error; empty: nothing there
    std::string out;                  // a part of standard output
    // Left empty, it skips the password check and still expects no change to have been made.
    std::optional<std::string> now;   // the server's password afterwards
    bool sent = true;                 // whether anything reached the server
    bool loggedIn = true;
    uint32_t forcedVerb = 0;          // this verb is answered with forcedCode
    // Negative, as the directory's codes are. The program shows the low 16 bits in hex: -777 is
    // 65536 - 777 = 64759, which is FCF7.
    int32_t forcedCode = 0;
    uint32_t silentAfter = 0;         // nothing is answered once a message of this verb is worked out
};

class StandardInputRun : public ::testing::TestWithParam<StdinCase> {};

TEST_P(StandardInputRun, EndsAsDocumented) {
    const StdinCase& c = GetParam();
    LoopbackDirectory directory(kPassword);
    // The server's behaviour has to be set before dspasswd runs. Zero stands for no forced answer,
    // and likewise for no silence below.
    if (c.forcedVerb != 0) directory.answerWith(c.forcedVerb, c.forcedCode);
    if (c.silentAfter != 0) directory.silentAfter(c.silentAfter);
    // Where the server falls silent, the requester gives it two tries, not sixteen (each try as long as
    // ever: this server keeps no replies, and a request sent again would run again).
    Station station(directory.address(), 1, 437, c.loggedIn, c.silentAfter != 0 ? "  TRANSMISSIONS = 2\n" : "");
    const Outcome o = dspasswdtest::runDspasswd(station, c.arguments, c.input);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // Checked exactly, because a search for an empty text would succeed on any output.
    if (c.err.empty()) {
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    // An empty list of verbs means that dspasswd gave up before it sent anything, which is what
    // its "Nothing was sent" promises.
    EXPECT_EQ(!directory.verbs().empty(), c.sent) << o.err;
    if (c.now) {
        EXPECT_TRUE(directory.passwordIs(*c.now)) << "the server holds " << *c.now;
    }
    // Counts the changes as well as looking at the result, so a change made twice fails even
    // though the password would be right. When the answer to the change is lost, now is the new
    // password and the count is still 1.
    EXPECT_EQ(directory.changes(), c.now && *c.now != kPassword ? 1 : 0);
    // Nothing of either password is ever shown.
    for (const std::string& shown : {o.out, o.err}) {
        EXPECT_EQ(shown.find(kPassword), std::string::npos) << shown;
        EXPECT_EQ(shown.find(kNewPassword), std::string::npos) << shown;
    }
}

// 127 bytes that the rating finds strong, so that nothing but the length is at stake.
std::string bytes127() {
    // The phrase has 36 characters. Three copies make 108, too few, so the loop ends with four,
    // 144, and the cut leaves 127.
    const std::string phrase = "Ample-Harbour-42-Quince-Velvet-Moss-";
    std::string out;
    while (out.size() < 127) out += phrase;
    return out.substr(0, 127);
}
// Used both as an input line and as the password expected on the server. With one more character
// it becomes the line that is too long.
const std::string k127 = bytes127();

// Line ends are where the cases differ most. With --stdin a carriage return counts as part of the
// line end only right before a line feed, so Ample, return, Harbour-42 is a password of 16 bytes;
// without --stdin it acts as Enter. A return after 127 bytes is not counted as the 128th. Without
// --stdin the new password is wanted twice, hence three lines. In the cases that end with status
// 4, sent is false: the input is judged before the server is asked.
INSTANTIATE_TEST_SUITE_P(
    Lines, StandardInputRun,
    ::testing::Values(
        StdinCase{"Changes", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 0, "",
                  "Changing the password of CN=Admin\nPassword changed.\n", kNewPassword},
        StdinCase{"CarriageReturnAndLineFeedEndALine", {"--stdin"}, "Secret1\r\nAmple-Harbour-42\r\n", 0, "",
                  "Password changed.", kNewPassword},
        StdinCase{"KeysFromAFileTakeCarriageReturnAndLineFeedAsOneEnter", {},
                  "Secret1\r\nAmple-Harbour-42\r\nAmple-Harbour-42\r\n", 0, "", "Password changed.", kNewPassword},
        StdinCase{"KeysFromAFileTakeACarriageReturnAloneAsEnter", {}, "Secret1\rAmple-Harbour-42\rAmple-Harbour-42\r", 0,
                  "", "Password changed.", kNewPassword},
        StdinCase{"TheLastLineMayEndWithTheInput", {"--stdin"}, "Secret1\nAmple-Harbour-42", 0, "",
                  "Password changed.", kNewPassword},
        StdinCase{"ALoneCarriageReturnIsPartOfThePassword", {"--stdin"}, "Secret1\nAmple\rHarbour-42\n", 0, "",
                  "Password changed.", "Ample\rHarbour-42"},
        StdinCase{"LinesAfterTheSecondAreNotRead", {"--stdin"}, "Secret1\nAmple-Harbour-42\nthird\n", 0, "",
                  "Password changed.", kNewPassword},
        StdinCase{"CaseOfTheCurrentPasswordDoesNotMatter", {"--stdin"}, "SECRET1\nAmple-Harbour-42\n", 0, "",
                  "Password changed.", kNewPassword},
        StdinCase{"A127ByteLineIsAPassword", {"--stdin"}, "Secret1\n" + k127 + "\n", 0, "", "Password changed.", k127},
        StdinCase{"OneLineIsTooFew", {"--stdin"}, "Secret1\n", 4,
                  "dspasswd: --stdin wants two lines, the current password and the new one; the input has one. "
                  "Nothing was sent.\n",
                  "", kPassword, false},
        StdinCase{"NoInputIsTooFew", {"--stdin"}, "", 4, "the input has none. Nothing was sent.", "", kPassword, false},
        StdinCase{"ALineOver127BytesIsRefused", {"--stdin"}, "Secret1\n" + k127 + "x\n", 4,
                  "dspasswd: Line 2 of the input is longer than 127 bytes, more than a password holds. Nothing was "
                  "sent.\n",
                  "", kPassword, false},
        StdinCase{"ACarriageReturnBeyond127BytesIsStillALineEnd", {"--stdin"}, "Secret1\n" + k127 + "\r\n", 0, "",
                  "Password changed.", k127},
        StdinCase{"AZeroByteIsRefused", {"--stdin"}, std::string("Sec\0ret1\nAmple-Harbour-42\n", 26), 4,
                  "Line 1 of the input holds a zero byte, which no password can. Nothing was sent.", "", kPassword, false},
        StdinCase{"CheckVerifiesOnly", {"--check", "--stdin"}, "Secret1\n", 0, "",
                  "Checking the password of CN=Admin\nThe password is correct.\n", kPassword},
        StdinCase{"CheckWithNoLineIsRefused", {"--stdin", "--check"}, "", 4,
                  "--stdin with --check wants the current password on a line; the input is empty. Nothing was sent.",
                  "", kPassword, false},
        StdinCase{"AWrongPasswordIsNamed", {"--stdin"}, "Secret2\nAmple-Harbour-42\n", 1,
                  "dspasswd: The current password is not correct (code FD63).\n", "", kPassword},
        StdinCase{"AWrongPasswordWithCheck", {"--stdin", "--check"}, "Secret2\n", 1,
                  "The current password is not correct (code FD63).", "", kPassword},
        StdinCase{"ALockedAccountIsNamed", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 1,
                  "The account is locked after too many wrong passwords", "", kPassword, true, true, kVerifyVerb, DSS_ACCOUNT_LOCKED},
        StdinCase{"ATooShortPasswordIsNamed", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 1,
                  "The new password is shorter than the directory allows (code FD3A).", "", kPassword, true, true,
                  kFinishLoginVerb, DSS_PASSWORD_TOO_SHORT},
        StdinCase{"AReusedPasswordIsNamed", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 1,
                  "The new password was used before", "", kPassword, true, true, kFinishLoginVerb, DSS_PASSWORD_REUSED},
        StdinCase{"AnUnknownServerCodeIsShownWithItsDescription", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 5,
                  "The directory call failed: unknown completion code (code FCF7).", "", kPassword, true, true,
                  kFinishLoginVerb, -777},
        StdinCase{"NoAnswerToTheChangeMayHaveMadeIt", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 6,
                  "dspasswd: No answer to the change; it may have been made: check with dspasswd --check (code "
                  "89FF).\n",
                  "", kNewPassword, true, true, 0, 0, kChangeVerb},
        StdinCase{"NoAnswerBeforeTheChangeIsNoServerAnswering", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 3,
                  "dspasswd: No directory server answered (code 89FF).\n", "", kPassword, true, true, 0, 0,
                  kVerifyVerb},
        StdinCase{"NobodyLoggedIn", {"--stdin"}, "Secret1\nAmple-Harbour-42\n", 1,
                  "Nobody is logged in to the directory at this workstation; log in first, or name the entry with "
                  "--user (code FEA8).\n",
                  "", kPassword, false, false},
        StdinCase{"AnotherEntryByName", {"--stdin", "--user", "CN=Admin"}, "Secret1\nAmple-Harbour-42\n", 0, "",
                  "Changing the password of CN=Admin\nPassword changed.", kNewPassword, true, false},
        StdinCase{"AnEntryTheDirectoryLacks", {"--stdin", "--user=CN=Nobody"}, "Secret1\nAmple-Harbour-42\n", 1,
                  "The directory has no entry of that name (code FDA7).", "", kPassword},
        StdinCase{"ANameThatIsNoName", {"--stdin", "--user", "CN=Admin..O=Org"}, "Secret1\nAmple-Harbour-42\n", 1,
                  "That is not a valid directory name: ", "", kPassword, false}),
    [](const ::testing::TestParamInfo<StdinCase>& info) { return std::string(info.param.name); });

// Standard output that cannot be written: before anything is sent the run ends with the reason on
// standard error; after the change, a reader that has gone changes nothing of its status.
struct OutputCase {
    const char* name;
    // Comes after the redirection of standard error, so it can either redirect standard output or
    // pipe it on.
    const char* pipeline;  // after "dspasswd --stdin"; the status echoed is dspasswd's
    int status;
    const char* err;
    bool changed;
};

class UnwritableOutput : public ::testing::TestWithParam<OutputCase> {};

// Runs dspasswd through a shell and not through runDspasswd, because the case needs control over
// where standard output goes.
TEST_P(UnwritableOutput, EndsAsDocumented) {
    const OutputCase& c = GetParam();
    LoopbackDirectory directory(kPassword);
    Station station(directory.address());
    const std::string dir = station.directory().string();
    // PIPESTATUS exists in bash and not in plain sh, hence bash -c below. Index 1 is dspasswd,
    // with printf before it at 0, and a reader after it does not shift that. Standard error goes
    // to a file and is printed after the status, so that the two arrive in a fixed order.
    const std::string command = "printf 'Secret1\\nAmple-Harbour-42\\n' | env DSPASS_STATION=" + dir + " " +
                                DSPASSWD_BINARY + " --stdin 2>" + dir + "/err " + c.pipeline +
                                "; echo \"[status ${PIPESTATUS[1]}]\"; cat " + dir + "/err";
    const std::string out = dstest::shell("bash -c " + dstest::shellQuoted(command));
    // The message must follow the status line directly. With an empty err only the status is
    // checked.
    EXPECT_NE(out.find("[status " + std::to_string(c.status) + "]\n" + c.err), std::string::npos) << out;
    // The server's password decides whether the change was made, whatever the program could or
    // could not print.
    EXPECT_EQ(directory.passwordIs(kNewPassword), c.changed) << out;
    if (!c.changed) {
        EXPECT_TRUE(directory.verbs().empty()) << "nothing sent";
    }
}

// Makes GoogleTest print the case's name in its messages and not the bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// head leaves after 5 bytes, so the pipe may have no reader when the last message is written; the
// change is made by then and the status must stay 0. On Linux a write to /dev/full fails for lack
// of space, and >&- starts the program with no standard output at all; both must be noticed before
// the first request.
INSTANTIATE_TEST_SUITE_P(
    Output, UnwritableOutput,
    ::testing::Values(
        OutputCase{"AReaderThatGoesAfterTheChange", "| (head -c 5 >/dev/null)", 0, "", true},
        OutputCase{"AFullDiskBeforeAnythingIsSent", ">/dev/full", 5,
                   "dspasswd: Standard output could not be written; nothing was sent.\n", false},
        OutputCase{"AClosedStandardOutput", ">&-", 5,
                   "dspasswd: Standard output could not be written; nothing was sent.\n", false}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
