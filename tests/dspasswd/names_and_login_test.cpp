// Names as people type them, and logging in, against real dsserver processes on loopback: one name in
// every form is one entry to the admin commands and to the workstation; a full name read as relative is
// named as such; dslogin proves the password before it writes the login that dspass then uses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "console/tmux_session.h"
#include "dspasswd/workstation.h"
#include "kit/server_process.h"
#include "platform/requester/station_state.h"
#include "platform/requester/task_data_store.h"

namespace {

using dspasswdtest::Outcome;
using dspasswdtest::Station;

constexpr uint32_t kFs1Network = 0x0000D501;
constexpr uint32_t kLoopback = 0x7F000001;
// The sentence both programs share. expectedRefusal puts the program's name before it and the hint
// and code after it, so a change of wording in the product needs a change only here.
constexpr char kNoEntry[] = "The directory has no entry of that name";

// FS1 (O=Org, the workstation's connection) and FS2 (OU=Sales.O=Org) of the test tree, running.
class TwoServers {
public:
    // The second argument is the number of refused proofs that locks an account; 0 turns locking
    // off, which lets the cases send wrong passwords freely.
    TwoServers() : network_(serverkit::testTree(60, 0)) {
        const serverkit::Endpoint fs1 = network_.start("FS1");
        network_.start("FS2");
        // The address can be made only after start has returned, because the UDP port comes from
        // the endpoint it gives back. FS2's endpoint is not kept: the tests reach it through FS1.
        address_ = platform::requester::ipxForUdp(kFs1Network, kLoopback, fs1.port);
    }
    const platform::requester::IpxAddress& fs1() const { return address_; }
    // dsserver user STORES ARGS...: its status, and its standard output and error together.
    int admin(std::vector<std::string> args, std::string& output, const std::string& input = "") const {
        // args is this call's own copy, so the insertion leaves the caller's list alone. {"show",
        // "Kim.Sales.Org"} becomes user, the stores directory, show, Kim.Sales.Org; the two fixed
        // words have to stand first.
        args.insert(args.begin(), {"user", network_.dir() + "/stores"});
        return network_.run(args, input, output);
    }

private:
    serverkit::ServerNetwork network_;
    platform::requester::IpxAddress address_{};
};

// One set of servers for all the cases of a suite, which change nothing on them (intruder detection
// is off, so their refusals lock nobody out).
template <typename Case>
class WithSharedServers : public ::testing::TestWithParam<Case> {
protected:
    // GoogleTest calls this once before a suite's first case, so server processes are not started
    // anew for each parameter.
    static void SetUpTestSuite() { servers_ = std::make_unique<TwoServers>(); }
    static void TearDownTestSuite() { servers_.reset(); }
    // A static member of a template exists once for each Case type, so the suites over NameForm
    // and HintCase have separate servers. Two suites over the same Case would share this pointer,
    // each setting and clearing it in turn.
    static inline std::unique_ptr<TwoServers> servers_;
};

// Asks dspasswd whether the password is right without changing it. The entry is named by --user,
// so the answer does not depend on who is logged in at the station.
Outcome check(const Station& station, const std::string& user, const std::string& password) {
    return dspasswdtest::runDspasswd(station, {"--check", "--stdin", "--user", user}, password + "\n");
}

// Whether the workstation's state holds a login record (task data store entry 110h) with a header.
bool holdsLoginRecord(const Station& station) {
    // A file that cannot be opened raises no exception here; it gives an empty vector, and the
    // decoder judges that.
    std::ifstream in(station.directory() / "STATION.DAT", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto image = platform::requester::decodeStationImage(bytes);
    if (!image) return false;
    const auto* entry = image->tds.find(platform::requester::kLoginRecordTag);
    // The size is tested before the two header bytes are read. An entry that is absent or shorter
    // than two bytes counts as no login.
    if (entry == nullptr || entry->bytes.size() < 2) return false;
    // One non-zero byte is enough: 00 00 means no login, while 01 00 and 00 01 both mean there is
    // one.
    return entry->bytes[0] != 0 || entry->bytes[1] != 0;
}

struct NameForm {
    const char* reason;
    const char* typed;  // as typed on a workstation whose name context is O=Org, or to --context O=Org
};

// GoogleTest finds this through the parameter's namespace and shows the reason in its messages;
// otherwise it would dump the struct's raw bytes, which here are two pointers.
void PrintTo(const NameForm& f, std::ostream* os) { *os << f.reason; }

class OneEntryInEveryForm : public WithSharedServers<NameForm> {};

TEST_P(OneEntryInEveryForm, InTheAdminCommandsAndOnTheWorkstation) {
    std::string output;
    // Stops the case on failure, since the two searches below mean something only for a successful
    // show.
    ASSERT_EQ(servers_->admin({"--context", "O=Org", "show", GetParam().typed}, output), 0) << output;
    // The expected name is the same for every form. The line end is part of the search, so a name
    // completed once too often, ending in O=Org.O=Org, would not match.
    EXPECT_NE(output.find("name:          CN=Kim.OU=Sales.O=Org\n"), std::string::npos) << output;
    EXPECT_NE(output.find("server:        FS2\n"), std::string::npos) << output;

    // Country 1, code page 437, and no login at the start, so the name can come only from --user.
    Station station(servers_->fs1(), 1, 437, false);
    const Outcome o = check(station, GetParam().typed, "sales1");
    EXPECT_EQ(o.status, 0) << o.err;
    // The program repeats the name as typed, not as completed: for Kim.Sales the line ends in
    // Kim.Sales, although the entry found is CN=Kim.OU=Sales.O=Org.
    EXPECT_EQ(o.out, std::string("Checking the password of ") + GetParam().typed + "\nThe password is correct.\n");
    EXPECT_EQ(check(station, GetParam().typed, "sales2").status, 1) << "the entry's own password, not any";
}

// Kim.Sales gains O=Org from the context. A leading dot says the name is complete, so nothing is
// added. A trailing dot takes one part off the context, here all of it, so Kim.Sales.Org. is
// complete too. The test names use the index because the reasons hold spaces and commas, which
// GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    Forms, OneEntryInEveryForm,
    ::testing::Values(NameForm{"relative and typed", "CN=Kim.OU=Sales"},
                      NameForm{"relative and typeless", "Kim.Sales"},
                      NameForm{"relative with the full type names", "Common Name=Kim.Organizational Unit Name=Sales"},
                      NameForm{"another case", "cn=kim.ou=SALES"},
                      NameForm{"a leading dot, typed", ".CN=Kim.OU=Sales.O=Org"},
                      NameForm{"a leading dot, typeless", ".Kim.Sales.Org"},
                      NameForm{"a trailing dot, typed", "CN=Kim.OU=Sales.O=Org."},
                      NameForm{"a trailing dot, typeless", "Kim.Sales.Org."}),
    [](const auto& info) { return "form" + std::to_string(info.index); });

// Has servers of its own because it adds a user, which the shared ones must not see.
TEST(AdminNames, WithoutAContextNamesAreCompleteAndShownTyped) {
    TwoServers servers;
    std::string output;
    for (const char* typed : {"CN=Kim.OU=Sales.O=Org", "Kim.Sales.Org", ".Kim.Sales.Org", "Kim.Sales.Org."}) {
        ASSERT_EQ(servers.admin({"show", typed}, output), 0) << typed << ": " << output;
        EXPECT_NE(output.find("name:          CN=Kim.OU=Sales.O=Org\n"), std::string::npos) << typed << ": " << output;
    }
    // Without a context the two bad names are still refused, each with a code of its own: this one
    // for its form, the next for having a dot at both ends.
    EXPECT_NE(servers.admin({"show", "CN=A+B"}, output), 0);
    EXPECT_NE(output.find("\"CN=A+B\" is not a directory name"), std::string::npos) << output;
    EXPECT_NE(output.find("(code FEC9)"), std::string::npos) << output;
    EXPECT_NE(servers.admin({"show", ".CN=Kim."}, output), 0);
    EXPECT_NE(output.find("(code FEC6)"), std::string::npos) << output;

    // A user added by a typeless relative name is kept, and listed, complete and typed.
    ASSERT_EQ(servers.admin({"add", "Lou.Sales", "--context", "O=Org"}, output, "lou-pass\nlou-pass\n"), 0) << output;
    // The entry goes to FS2 because that server holds OU=Sales, though the command names no
    // server.
    EXPECT_NE(output.find("CN=Lou.OU=Sales.O=Org added to FS2"), std::string::npos) << output;
    ASSERT_EQ(servers.admin({"list"}, output), 0) << output;
    EXPECT_NE(output.find("FS2\tCN=Lou.OU=Sales.O=Org\t"), std::string::npos) << output;
    // The same entry under its full name with a leading dot must collide with the one added as
    // Lou.Sales. Both password lines are given again, so missing input cannot be the cause of the
    // refusal.
    EXPECT_NE(servers.admin({"add", ".CN=Lou.OU=Sales.O=Org"}, output, "again-1\nagain-1\n"), 0);
    EXPECT_NE(output.find("exists already"), std::string::npos) << output;
}

struct HintCase {
    const char* reason;
    const char* typed;
    const char* hint;  // nullptr: the refusal has no hint
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.reason; }

class DoubledContext : public WithSharedServers<HintCase> {};

// Builds the whole of standard error, so that a hint too many fails like a hint too few. For
// dslogin and .CN=Admin.O=Org the text after the first sentence is "; names are taken relative to
// O=Org; for the full name write .CN=Admin.O=Org (code FDA7)."
std::string expectedRefusal(const std::string& program, const HintCase& c) {
    std::string s = program + ": " + kNoEntry;
    if (c.hint != nullptr) s += std::string("; names are taken relative to O=Org; for the full name write ") + c.hint;
    return s + " (code FDA7).\n";
}

TEST_P(DoubledContext, IsNamedOnlyWhereCompletionDoubledIt) {
    Station station(servers_->fs1(), 1, 437, false);
    // The password does not matter, since the name is refused first.
    const Outcome o = check(station, GetParam().typed, "x");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, expectedRefusal("dspasswd", GetParam()));
    const Outcome login = dspasswdtest::runCommand(station, DSLOGIN_BINARY, {"--stdin", GetParam().typed}, "x\n");
    EXPECT_EQ(login.status, 1);
    EXPECT_EQ(login.err, expectedRefusal("dslogin", GetParam()));
}

// CN=Admin.O=Org is completed to CN=Admin.O=Org.O=Org, and the doubled end earns the hint. The
// context is compared without regard to case, but the hint keeps the letters as typed.
// CN=Admin.O=BigOrg shows that whole parts are compared, not the last characters of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubledContext,
    ::testing::Values(HintCase{"a full typed name", "CN=Admin.O=Org", ".CN=Admin.O=Org"},
                      HintCase{"a full typeless name", "Kim.Sales.Org", ".Kim.Sales.Org"},
                      HintCase{"the context in another case", "CN=Admin.o=ORG", ".CN=Admin.o=ORG"},
                      HintCase{"a relative name of no entry", "CN=Nobody", nullptr},
                      HintCase{"a complete name of no entry", ".CN=Nobody.O=Org", nullptr},
                      HintCase{"trailing dots of no entry", "CN=Nobody.O=Org.", nullptr},
                      HintCase{"an RDN that only ends like the context", "CN=Admin.O=BigOrg", nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Dslogin, AWrongPasswordWritesNothingAndTheRightOneLogsIn) {
    TwoServers servers;
    Station station(servers.fs1(), 1, 437, false);
    Outcome o = dspasswdtest::runCommand(station, DSLOGIN_BINARY, {"--stdin", "Kim.Sales"}, "wrong\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "dslogin: The password is not correct (code FD63).\n");
    EXPECT_FALSE(holdsLoginRecord(station));

    o = dspasswdtest::runCommand(station, DSLOGIN_BINARY, {"--stdin", "Kim.Sales"}, "sales1\n");
    EXPECT_EQ(o.status, 0) << o.err;
    // The name is shown with its types but relative to the context: Kim.Sales becomes
    // CN=Kim.OU=Sales, without O=Org.
    EXPECT_EQ(o.out, "Logged in as CN=Kim.OU=Sales\n");
    EXPECT_TRUE(holdsLoginRecord(station));
    // No --user here: the name has to come from the login record just written.
    o = dspasswdtest::runDspasswd(station, {"--check", "--stdin"}, "sales1\n");
    EXPECT_EQ(o.out, "Checking the password of CN=Kim.OU=Sales\nThe password is correct.\n") << o.err;

    // A wrong password for another entry leaves the login as it was.
    o = dspasswdtest::runCommand(station, DSLOGIN_BINARY, {"--stdin", "CN=Admin"}, "wrong\n");
    EXPECT_EQ(o.status, 1);
    // sales1 is Kim's password, so this passes only if the record still names Kim and not Admin.
    o = dspasswdtest::runDspasswd(station, {"--check", "--stdin"}, "sales1\n");
    EXPECT_EQ(o.status, 0) << o.err;

    o = dspasswdtest::runCommand(station, DSLOGOUT_BINARY, {}, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Logged out CN=Kim.OU=Sales.\n");
    EXPECT_FALSE(holdsLoginRecord(station));
    // The command that succeeded before the logout now has no name to work with and ends with
    // FEA8.
    o = dspasswdtest::runDspasswd(station, {"--check", "--stdin"}, "sales1\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("(code FEA8)"), std::string::npos) << o.err;
    // Logging out twice is no error: the status stays 0 and only the message differs.
    o = dspasswdtest::runCommand(station, DSLOGOUT_BINARY, {}, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Nobody was logged in.\n");
}

// Typed at in a terminal, as a user would: dslogin, then dspass changes that user's password.
TEST(Dslogin, ThenDspassChangesThePasswordOfWhoLoggedIn) {
    if (!dstest::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    TwoServers servers;
    Station station(servers.fs1(), 1, 437, false);
    const std::string env = "env DSPASS_STATION=" + dstest::shellQuoted(station.directory().string()) + " ";
    // The commands are joined by semicolons, so each status is printed even after a failure. The
    // sleep keeps the terminal open while the screen is read.
    const std::string script = env + DSLOGIN_BINARY + "; echo \"[login $?]\"; " + env + DSPASS_BINARY +
                               "; echo \"[status $?]\"; sleep 30";
    dstest::TmuxSession tmux("sh -c " + dstest::shellQuoted(script));
    // An ASSERT inside the lambda leaves only the lambda; the test goes on with the next step
    // after a prompt that did not come.
    auto answer = [&tmux](const char* prompt, const char* text) {
        ASSERT_TRUE(tmux.waitFor(prompt)) << tmux.screen();
        tmux.type(text);
        tmux.keys("Enter");
    };
    answer("Name:", "Kim.Sales");
    answer("Password:", "sales1");
    // Waits for the status too, so dslogin has ended before the next prompt is answered.
    ASSERT_TRUE(tmux.waitFor("Logged in as CN=Kim.OU=Sales\n[login 0]")) << tmux.screen();
    answer("Original Password:", "sales1");
    answer("New Password:", "Ample-Harbour-42");
    ASSERT_TRUE(tmux.waitFor("[status 0]")) << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_NE(screen.find("Name: Kim.Sales\n"), std::string::npos) << "the name is echoed: " << screen;
    EXPECT_EQ(screen.find("sales1"), std::string::npos) << "passwords are not: " << screen;
    // dspasswd confirms the change that dspass made, so the test does not rest on dspass's own
    // status alone.
    EXPECT_EQ(check(station, "CN=Kim.OU=Sales", "Ample-Harbour-42").status, 0);
}

}  // namespace
