// The comparison benchmark's kit: the LDAP bind messages it writes and reads, whole processes run and
// measured, the throw-away slapd (when the machine has it) and the dspass side's inputs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "bench/compare/child_process.h"
#include "bench/compare/dspass_runs.h"
#include "bench/compare/ldap_connection.h"
#include "bench/compare/ldap_message.h"
#include "bench/compare/temporary_folder.h"
#include "bench/compare/temporary_slapd.h"

namespace {

namespace fs = std::filesystem;
namespace ldap = compare::ldap;
using Bytes = std::vector<uint8_t>;

// Copies the characters alone, with no terminating zero, as the encoded strings carry their length
// in front.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(LdapMessage, WritesASimpleBindRequest) {
    // The lengths nest. The bind holds 3 bytes of version, 6 of name and 4 of password, which is
    // 13 or 0x0D; with its own 2-byte header and the 3-byte message id the outer length is 18 or
    // 0x12.
    Bytes expected = concat({{0x30, 0x12, 0x02, 0x01, 0x01, 0x60, 0x0D, 0x02, 0x01, 0x03, 0x04, 0x04}, text("cn=a"),
                             {0x80, 0x02}, text("pw")});
    EXPECT_EQ(ldap::bindRequest(1, "cn=a", "pw"), expected);

    struct Id {
        int32_t id;
        Bytes encoded;  // the INTEGER element right after the outer header
    } ids[] = {
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},  // a leading zero keeps it positive
        {-1, {0x02, 0x01, 0xFF}},
        {0x12345678, {0x02, 0x04, 0x12, 0x34, 0x56, 0x78}},
    };
    for (const Id& i : ids) {
        // An empty name and password keep the message under 128 bytes, so the outer header is two
        // bytes and the id starts at offset 2 in each case.
        Bytes m = ldap::bindRequest(i.id, "", "");
        // This has to stop the test when the message is short, because the next line builds
        // iterators up to that offset.
        ASSERT_GE(m.size(), 2 + i.encoded.size());
        EXPECT_EQ(Bytes(m.begin() + 2, m.begin() + 2 + static_cast<std::ptrdiff_t>(i.encoded.size())), i.encoded) << i.id;
        EXPECT_EQ(ldap::messageLength(m), m.size()) << i.id;
    }

    // Past 127 bytes a length takes the long form, and the reader sizes the message by it.
    Bytes long_ = ldap::bindRequest(2, std::string(300, 'x'), "pw");
    EXPECT_EQ(long_[0], 0x30);
    EXPECT_EQ(long_[1], 0x82);
    EXPECT_EQ(ldap::messageLength(long_), long_.size());
}

TEST(LdapMessage, ReadsABindResponseAndRefusesBrokenOnes) {
    // The outer 0x0C is 12: 3 bytes of message id, 2 of response header and 7 of content. Result
    // 0x31 is 49, and the two empty strings at the end are the matched name and the diagnostic
    // message.
    const Bytes good = {0x30, 0x0C, 0x02, 0x01, 0x07, 0x61, 0x07, 0x0A, 0x01, 0x31, 0x04, 0x00, 0x04, 0x00};
    auto r = ldap::parseBindResponse(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->messageId, 7);
    EXPECT_EQ(r->resultCode, ldap::kInvalidCredentials);
    EXPECT_EQ(ldap::messageLength(good), good.size());

    // Where an element is missing or has an odd size, the enclosing lengths are adjusted to fit,
    // as in the five-byte result code with 0x0B inside 0x10. Such a message is refused for the
    // reason named and not for a length that fails to add up.
    struct Case {
        const char* why;
        Bytes bytes;
    } cases[] = {
        {"nothing", {}},
        {"not a SEQUENCE", {0x31, 0x0C, 0x02, 0x01, 0x07, 0x61, 0x07, 0x0A, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00}},
        {"cut short", {0x30, 0x0C, 0x02, 0x01, 0x07, 0x61, 0x07, 0x0A, 0x01, 0x00, 0x04, 0x00}},
        {"bytes after the message", concat({good, {0x00}})},
        {"another operation", {0x30, 0x0C, 0x02, 0x01, 0x07, 0x65, 0x07, 0x0A, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00}},
        {"no result code", {0x30, 0x09, 0x02, 0x01, 0x07, 0x61, 0x04, 0x04, 0x00, 0x04, 0x00}},
        {"no diagnostic message", {0x30, 0x0A, 0x02, 0x01, 0x07, 0x61, 0x05, 0x0A, 0x01, 0x00, 0x04, 0x00}},
        {"an inner length past its element",
         {0x30, 0x0C, 0x02, 0x01, 0x07, 0x61, 0x07, 0x0A, 0x09, 0x00, 0x04, 0x00, 0x04, 0x00}},
        {"a result code of five bytes",
         {0x30, 0x10, 0x02, 0x01, 0x07, 0x61, 0x0B, 0x0A, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x04, 0x00, 0x04, 0x00}},
        {"a message id of no bytes", {0x30, 0x0B, 0x02, 0x00, 0x61, 0x07, 0x0A, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00}},
        {"an indefinite length", {0x30, 0x80, 0x02, 0x01, 0x07}},
    };
    for (const Case& c : cases) EXPECT_FALSE(ldap::parseBindResponse(c.bytes)) << c.why;
}

TEST(LdapMessage, SizesAMessageFromItsHeader) {
    // The length has three outcomes: no value while more bytes are needed, the total with the
    // header once it is known, and 0 when the bytes can never become an accepted message. So 0x30
    // 0x05 gives 2 + 5 = 7, and the last case, which announces 65537 bytes, gives 0.
    struct Case {
        const char* why;
        Bytes header;
        std::optional<std::size_t> length;
    } cases[] = {
        {"nothing yet", {}, std::nullopt},
        {"the tag alone", {0x30}, std::nullopt},
        {"short form", {0x30, 0x05}, 7},
        {"long form, its length bytes not all there", {0x30, 0x82, 0x01}, std::nullopt},
        {"long form", {0x30, 0x82, 0x01, 0x00}, 4 + 256},
        {"not a SEQUENCE", {0x04, 0x05}, 0},
        {"indefinite length", {0x30, 0x80}, 0},
        {"five length bytes", {0x30, 0x85}, 0},
        {"past the longest message taken", {0x30, 0x83, 0x01, 0x00, 0x01}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ldap::messageLength(c.header), c.length) << c.why;
}

TEST(ChildProcess, RunsAProgramWithItsInputAndEnvironment) {
    // The one line of output proves two things at once: "hello" can only come from the input and
    // "there" only from the environment. The exit status of 3 shows that the program's own status
    // is passed on.
    compare::ChildRun run = compare::runChild(
        {{"/bin/sh", "-c", "read line; echo \"$line $COMPARE_WORD\"; exit 3"}, {"COMPARE_WORD=there"}, "hello\n", true});
    ASSERT_TRUE(run.started) << run.error;
    // A program that ends with a nonzero status has still exited. Only succeeded() takes the
    // status into account.
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 3);
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.output, "hello there\n");
    EXPECT_GT(run.wall.count(), 0);
    // Zero is allowed here because so short a run may use less processor time than is measurable,
    // while the wall time must have moved.
    EXPECT_GE(run.cpu.count(), 0);
    EXPECT_EQ(compare::describe(run), "exit status 3");
}

TEST(ChildProcess, SaysHowARunEndedBadly) {
    // A program that cannot be executed counts as not started, and the error names it, so it is
    // not mistaken for a program that ran and failed.
    compare::ChildRun missing = compare::runChild({{"/nonexistent/program"}, {}, {}, false});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("/nonexistent/program"), std::string::npos) << missing.error;

    // The shell sends the signal to itself, as $$ is its own process id. Signal 9 cannot be
    // caught, so the run has started but has no exit status.
    compare::ChildRun killed = compare::runChild({{"/bin/sh", "-c", "kill -9 $$"}, {}, {}, false});
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(compare::describe(killed), "killed by signal 9");

    // More input than a pipe holds, to a program that reads none of it: the run still ends normally.
    compare::ChildRun unread = compare::runChild({{"/bin/true"}, {}, std::string(1 << 20, 'x'), false});
    EXPECT_TRUE(unread.succeeded());
    EXPECT_TRUE(compare::runChild({{"/bin/true"}, {}, {}, false}).succeeded());
}

struct TempFolder : compare::TemporaryFolder {
    TempFolder() : compare::TemporaryFolder("compare_kit_test") {}
};

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next line runs. It also replaces earlier contents, which lets a loop reuse one file.
void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

TEST(DspassSide, SaysWhyAWholeChangeCannotBeTimed) {
    TempFolder dir;
    // With an empty path the files below would be created relative to the current directory.
    ASSERT_FALSE(dir.path().empty());
    fs::path station = dir.path() / "station";
    fs::create_directory(station);
    write(station / "NET.CFG", "Workstation\n");
    write(dir.path() / "pw", "one\ntwo\n");
    // A program present on the machine takes the place of both the command and the server, so this
    // check needs neither of them built. An empty answer means that nothing is lacking.
    const compare::DspassNetwork whole{"/bin/true", "/bin/true", station, dir.path() / "pw"};
    EXPECT_EQ(compare::wholeChangeUnavailable(whole), "");

    struct Case {
        const char* why;
        void (*change)(compare::DspassNetwork&);
        const char* named;
    } cases[] = {
        {"no command", [](compare::DspassNetwork& n) { n.dspass = "/nonexistent/dspass"; }, "dspass"},
        {"no server built", [](compare::DspassNetwork& n) { n.dsserver = "/nonexistent/dsserver"; }, "dsserver"},
        {"no workstation", [](compare::DspassNetwork& n) { n.station.clear(); }, "--station"},
        {"a folder without a profile", [](compare::DspassNetwork& n) { n.station = n.station.parent_path(); }, "NET.CFG"},
        {"no password file", [](compare::DspassNetwork& n) { n.passwords.clear(); }, "--passwords"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the complete setup and spoils one thing, so the
        // text returned must name that thing. The parent of the station folder, for example,
        // exists but holds no profile.
        compare::DspassNetwork n = whole;
        c.change(n);
        EXPECT_NE(compare::wholeChangeUnavailable(n).find(c.named), std::string::npos) << c.why;
    }
}

TEST(DspassSide, ReadsExactlyTwoPasswords) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        const char* why;
        const char* contents;
        bool good;
    } cases[] = {
        {"two lines", "first\nsecond\n", true},
        {"no last line feed", "first\nsecond", true},
        {"one line", "first\n", false},
        {"an empty password", "\nsecond\n", false},
        {"a carriage return would be typed as Enter", "first\r\nsecond\r\n", false},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so nothing of the previous contents remains.
        write(dir.path() / "pw", c.contents);
        std::array<std::string, 2> passwords;
        std::string error;
        EXPECT_EQ(compare::readPasswords(dir.path() / "pw", passwords, error), c.good) << c.why;
        // Both accepted files must give the same two passwords, without line ends, whether or not
        // the last line is terminated.
        if (c.good) EXPECT_EQ(passwords, (std::array<std::string, 2>{"first", "second"})) << c.why;
        else EXPECT_FALSE(error.empty()) << c.why;
    }
    std::array<std::string, 2> passwords;
    std::string error;
    EXPECT_FALSE(compare::readPasswords(dir.path() / "missing", passwords, error));
}

TEST(DspassSide, AStartUpStationBringsTheCommandToItsFirstPromptAndGoes) {
    std::string error;
    auto station = compare::LoggedInStation::make(DSPASS_SAMPLE_STATION, DSPASS_LOGIN_RECORD, error);
    ASSERT_TRUE(station) << error;
    // The path is copied because the station object is gone by the time the folder's removal is
    // checked.
    fs::path folder = station->folder();
    EXPECT_TRUE(fs::exists(folder / "STATION.DAT")) << "the user is logged in";
    // The command gets an empty input, so it prints its first prompt, finds no keys and ends with
    // status 1.
    compare::ChildRun run = compare::runChild({{DSPASS_BINARY}, {"DSPASS_STATION=" + folder.string()}, {}, true});
    EXPECT_NE(run.output.find(compare::kFirstPrompt), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 1) << "no keys came";
    // The benchmark's own way of running the command must end with the same status on the same
    // station, which also shows that the station can be used more than once.
    EXPECT_EQ(compare::runDspassToFirstPrompt(DSPASS_BINARY, folder).status, 1);
    station.reset();
    EXPECT_FALSE(fs::exists(folder));
}

class Slapd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = compare::missingSlapdTools({});
        // A skip in SetUp keeps the test body from running, so a machine without the server's
        // tools reports a skip and not a failure.
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
};

TEST_F(Slapd, ServesOneUserAndLeavesNothingBehind) {
    std::string error;
    auto server = compare::TemporarySlapd::start({}, error);
    ASSERT_TRUE(server) << error;
    // The process id and folder are copied now, since both are needed after the server object has
    // been destroyed.
    pid_t pid = server->pid();
    fs::path folder = server->folder();
    for (const fs::path& file : server->passwordFiles()) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask removes the file type bits and leaves the permissions, which must let the owner
        // alone read and write the password files.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    auto client = compare::LdapConnection::open(server->port(), error);
    ASSERT_TRUE(client) << error;
    EXPECT_EQ(client->simpleBind(server->userDn(), server->passwords()[0]), ldap::kSuccess);
    // The second password is not yet valid. Its refusal here gives meaning to its success after
    // the change below.
    EXPECT_EQ(client->simpleBind(server->userDn(), server->passwords()[1]), ldap::kInvalidCredentials);
    EXPECT_EQ(client->simpleBind(server->userDn(), server->passwords()[0]), ldap::kSuccess) << "the connection goes on";

    // The password change is an extra step for machines that have this tool. The rest of the test
    // runs without it.
    if (::access("/usr/bin/ldappasswd", X_OK) == 0) {
        const auto& files = server->passwordFiles();
        // The user binds as itself with the first password file, which also serves as the old
        // password, and the second file supplies the new one.
        compare::ChildRun change = compare::runChild({{"/usr/bin/ldappasswd", "-x", "-H", server->uri(), "-D",
                                                       server->userDn(), "-y", files[0].string(), "-t",
                                                       files[0].string(), "-T", files[1].string()},
                                                      {},
                                                      {},
                                                      true});
        EXPECT_TRUE(change.succeeded()) << compare::describe(change) << change.output;
        // The outcome of the two binds is now reversed, on the connection that was open before the
        // change, so the server checks the stored password anew for each bind.
        EXPECT_EQ(client->simpleBind(server->userDn(), server->passwords()[1]), ldap::kSuccess);
        EXPECT_EQ(client->simpleBind(server->userDn(), server->passwords()[0]), ldap::kInvalidCredentials);
    }

    client.reset();
    server.reset();
    EXPECT_FALSE(fs::exists(folder));
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but was not waited for would still be found, so ESRCH shows that it was reaped too.
    EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH) << "the server process is gone";
}

}  // namespace
