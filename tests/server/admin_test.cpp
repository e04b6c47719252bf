// The tree file's faults named with file and line, and the administrator's commands.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/admin/tree_file.h"
#include "server/store/schema.h"
#include "server/store/store.h"

namespace serverkit {
namespace {

// One broken tree file. The reason appears in test messages only; the expected text starts at the
// colon after the path, so it pins the line as well as the message.
struct TreeFault {
    const char* reason;
    std::string text;
    std::string expected;  // ":LINE: part of the message"
};

std::string tree(const std::string& servers, const std::string& partitions, const std::string& users) {
    return "{\n\"servers\": [\n" + servers + "\n],\n\"partitions\": [\n" + partitions + "\n],\n\"users\": [\n" + users + "\n]\n}\n";
}
const std::string kServer = R"({"name": "FS1", "entry": "CN=FS1.O=Org", "port": 524, "network": "0000D501"})";
const std::string kPartition = R"({"root": "O=Org", "server": "FS1"})";
const std::string kTwoServers = kServer + ",\n" + R"({"name": "FS2", "entry": "CN=FS2.O=Org", "port": 525, "network": "0000D501"})";
const std::string kUser = R"({"name": "CN=Admin.O=Org", "password": "secret"})";

// GoogleTest finds this by its name and signature and prints the reason for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const TreeFault& f, std::ostream* os) { *os << f.reason; }

class TreeFaults : public ::testing::TestWithParam<TreeFault> {};

TEST_P(TreeFaults, AreNamedWithTheFileAndLine) {
    // The process ID keeps test programs running at the same time off each other's file. Cases
    // within one process run in turn and can share the name, as each removes the file at its end.
    const std::string path = std::filesystem::temp_directory_path() / ("tree-fault-" + std::to_string(::getpid()) + ".json");
    // The unnamed stream closes at the end of this statement, so the whole text is on disk before
    // the reader opens it.
    std::ofstream(path) << GetParam().text;
    std::string error;
    EXPECT_FALSE(dsserver::admin::readTreeFile(path, error)) << GetParam().reason;
    // The path is joined to the expected text, so a match needs the file name, the line and the
    // message together, as in "PATH:3: not JSON".
    EXPECT_NE(error.find(path + GetParam().expected), std::string::npos) << GetParam().reason << ": " << error;
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TreeFaults,
    ::testing::Values(
        TreeFault{"not JSON", "{\n\"servers\": [\n,\n", ":3: not JSON"},
        TreeFault{"a port out of range", tree(R"({"name": "FS1", "entry": "CN=FS1.O=Org",
 "port": 70000, "network": "1"})", kPartition, kUser), ":4: \"port\" must be"},
        TreeFault{"a server without its entry", tree(R"({"name": "FS1", "port": 524, "network": "1"})", kPartition, kUser),
                  ":3: needs \"entry\""},
        TreeFault{"a network that is not hexadecimal", tree(R"({"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "xyz"})",
                                                            kPartition, kUser),
                  ":3: \"network\""},
        TreeFault{"a partition on a server not in the tree", tree(kServer, R"({"root": "O=Org", "server": "FS9"})", kUser),
                  ":6: no server \"FS9\""},
        TreeFault{"a user outside every partition", tree(kServer, kPartition, R"({"name": "CN=X.O=Elsewhere", "password": "p"})"),
                  ":9: \"CN=X.O=Elsewhere\" lies in no partition"},
        TreeFault{"a name given twice", tree(kServer, kPartition, kUser + ",\n" + kUser), ":10: \"CN=Admin.O=Org\" is named twice"},
        TreeFault{"one name in two forms", tree(kServer, kPartition, kUser + ",\n" + R"({"name": "Admin.Org", "password": "p"})"),
                  ":10: \"CN=Admin.O=Org\" is named twice"},
        TreeFault{"a name the naming rules refuse", tree(kServer, kPartition, R"({"name": "CN=X+Y.O=Org", "password": "p"})"),
                  ":9: the name \"CN=X+Y.O=Org\" is not a directory name: name syntax: typeless value after a typed one (code FEC9)"},
        TreeFault{"a key size the workstation cannot use",
                  tree(kServer, kPartition, R"({"name": "CN=Admin.O=Org", "password": "p", "key_bits": 1024})"),
                  ":9: \"key_bits\" must be"},
        TreeFault{"a server name that climbs out of the folder",
                  tree(R"({"name": "../escaped", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                       R"({"root": "O=Org", "server": "../escaped"})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a server name that is a path", tree(R"({"name": "/tmp/FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                                                      R"({"root": "O=Org", "server": "/tmp/FS1"})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a server name holding a zero character",
                  tree(R"({"name": "FS\u00001", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                       R"({"root": "O=Org", "server": "FS\u00001"})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a server name of 48 characters",
                  tree(R"({"name": ")" + std::string(48, 'S') + R"(", "entry": "CN=FS1.O=Org", "port": 1, "network": "1"})",
                       R"({"root": "O=Org", "server": ")" + std::string(48, 'S') + R"("})", kUser),
                  ":3: \"name\" must be"},
        TreeFault{"a user name holding a terminal escape",
                  tree(kServer, kPartition, R"({"name": "CN=\u001b[2JX.O=Org", "password": "p"})"), ":9: \"name\" must be"},
        TreeFault{"a user name of 257 characters",
                  tree(kServer, kPartition, R"({"name": "CN=)" + std::string(248, 'x') + R"(.O=Org", "password": "p"})"),
                  ":9: \"name\" must be"},
        TreeFault{"a referral of an unknown kind", tree(kServer, R"({"root": "O=Org", "server": "FS1", "referral": "maybe"})", kUser),
                  ":6: \"referral\" must be"},
        TreeFault{"replicas without the store they would share",
                  tree(kTwoServers, R"({"root": "O=Org", "servers": ["FS1", "FS2"]})", kUser), ":7: a partition on several servers needs"},
        TreeFault{"a store that is not a PostgreSQL URI",
                  tree(kTwoServers, R"({"root": "O=Org", "servers": ["FS1", "FS2"], "store": "/var/lib/x.db"})", kUser),
                  ":7: \"store\" must be a postgresql://"},
        TreeFault{"a password in the store's URI",
                  tree(kTwoServers, R"({"root": "O=Org", "servers": ["FS1", "FS2"], "store": "postgresql://u:pw@h/d"})", kUser),
                  ":7: \"store\" must not carry a password"},
        TreeFault{"a password among the store's parameters",
                  tree(kTwoServers, R"({"root": "O=Org", "servers": ["FS1", "FS2"], "store": "postgresql://u@h/d?sslmode=require&password=pw"})",
                       kUser),
                  ":7: \"store\" must not carry a password"},
        TreeFault{"both one server and a list", tree(kTwoServers, R"({"root": "O=Org", "server": "FS1", "servers": ["FS2"]})", kUser),
                  ":7: needs \"server\" or \"servers\", not both"},
        TreeFault{"a replica named twice",
                  tree(kTwoServers, R"({"root": "O=Org", "servers": ["FS1", "fs1"], "store": "postgresql://u@h/d"})", kUser),
                  ":7: server \"fs1\" named twice"},
        TreeFault{"a server whose partitions would lie in two stores",
                  tree(kTwoServers, R"({"root": "O=Org", "servers": ["FS1", "FS2"], "store": "postgresql://u@h/d"},
{"root": "OU=Sales.O=Org", "server": "FS1"})", kUser),
                  ":8: server \"FS1\" would hold partitions in two stores"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Admin, AddsAUserAndSetsAPasswordThatTheServerThenAccepts) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    std::string output;
    // The password is read twice from the input, so both lines must agree. The new user goes to
    // FS2 because that server holds the OU=Sales.O=Org partition, though the command names no
    // server.
    ASSERT_EQ(network.run({"user", stores, "add", "CN=New.OU=Sales.O=Org", "--min-length", "4"}, "first\nfirst\n", output), 0) << output;
    EXPECT_NE(output.find("added to FS2"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "set-password", "CN=Admin.O=Org"}, "by-admin\nby-admin\n", output), 0) << output;
    // A name already in the tree is refused, so add cannot serve to reset a password.
    EXPECT_NE(network.run({"user", stores, "add", "CN=Admin.O=Org"}, "again\nagain\n", output), 0);
    // The name of a server is a good directory name with an entry behind it, yet the user commands
    // must not treat it as a user.
    EXPECT_NE(network.run({"user", stores, "show", "CN=FS1.O=Org"}, "", output), 0);
    EXPECT_NE(output.find("not a user"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "list"}, "", output), 0);
    EXPECT_NE(output.find("CN=New.OU=Sales.O=Org"), std::string::npos) << output;

    // Both servers are needed: the client starts from FS1, while the new user lives on FS2.
    network.start("FS2");
    DirectoryClient client(network.start("FS1"));
    EXPECT_EQ(client.verifyPassword("CN=New.OU=Sales.O=Org", "first"), 0);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "by-admin"), 0);
    EXPECT_EQ(client.changePassword("CN=Admin.O=Org", "by-admin", "by-user"), 0);  // the key survived the reset
    // "abc" has 3 characters, and the user was added with a minimum of 4, so the policy given on
    // the command line is the one the server applies.
    EXPECT_EQ(client.changePassword("CN=New.OU=Sales.O=Org", "first", "abc"), DSS_PASSWORD_TOO_SHORT);
    ASSERT_EQ(network.run({"user", stores, "audit"}, "", output), 0);
    for (const char* secret : {"first", "by-admin", "by-user"}) EXPECT_EQ(output.find(secret), std::string::npos) << secret;
    EXPECT_NE(output.find("password changed"), std::string::npos) << output;
}

// Without the rule tables the client makes no directory context, so no name reads: every command that
// takes one names the missing tables, not the empty name context it could not set up.
TEST(Admin, ADsserverWithoutTheRuleTablesSaysSo) {
    ServerNetwork network(testTree());
    const std::filesystem::path alone = network.dir() + "/alone";
    std::filesystem::create_directory(alone);
    // Only the program is copied, so no rule tables lie beside it, and env -i clears the variables
    // that could lead to some. The leading ./ lets the shell start it without a usable PATH.
    std::filesystem::copy_file(dsserverPath(), alone / "dsserver");
    // popen reads standard output alone, so standard error is joined to it; otherwise the message
    // could be missed.
    const std::string command = "cd '" + alone.string() + "' && env -i PATH=/nonexistent ./dsserver user '" +
                                network.dir() + "/stores' show CN=Admin.O=Org 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512] = {};
    // One byte of the zeroed buffer is held back, so at most 511 bytes are read. The string is
    // built from the count fread returns, not from a terminator.
    const std::string output(buffer, std::fread(buffer, 1, sizeof buffer - 1, p));
    // The exit status is known only once pclose has waited for the shell, whose status is that of
    // its last command, dsserver.
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("names cannot be read: the Unicode rule tables (NLS) could not be loaded"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("name context"), std::string::npos) << output;
}

TEST(Admin, UserAddRefusesANameThatIsNotValidPrintableUtf8OfAtMost256Characters) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    std::string output;
    // The names are in turn far too long, not UTF-8 at all, a terminal sequence that sets a window
    // title, a DEL character, and an overlong two-byte form of "/", which strict UTF-8 decoding
    // refuses.
    for (const std::string& name : {"CN=" + std::string(100000, 'x') + ".O=Org", std::string("CN=\xff\xfe.O=Org"),
                                    std::string("CN=\x1b]0;owned\x07.O=Org"), std::string("CN=A\x7f.O=Org"),
                                    std::string("CN=\xc0\xaf.O=Org")}) {
        // The password lines are valid, so the name is the only ground for refusal. Messages are
        // cut short because one of the names runs to 100000 characters.
        EXPECT_EQ(network.run({"user", stores, "add", name}, "password\npassword\n", output), 1) << name.substr(0, 40);
        EXPECT_NE(output.find("must be valid UTF-8"), std::string::npos) << output.substr(0, 200);
    }
    // The bytes C3 AB are a proper two-byte character, which shows that the rule is about valid
    // printable text and not about plain ASCII.
    ASSERT_EQ(network.run({"user", stores, "add", "CN=Zo\xc3\xab.O=Org"}, "password\npassword\n", output), 0) << output;
    ASSERT_EQ(network.run({"user", stores, "list"}, "", output), 0);
    EXPECT_EQ(output.find("owned"), std::string::npos) << output;
    // A refused name that had been stored would add to these five lines, so the count shows that
    // none got in.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 5) << output;
    EXPECT_NE(output.find("CN=Zo\xc3\xab.O=Org"), std::string::npos) << output;
    {  // a name a store holds from before these rules
        std::string error;
        auto s = dsserver::store::Store::open(stores + "/FS1.db", error);
        ASSERT_TRUE(s) << error;
        // The add command would refuse this name, so it is written straight into the store. The
        // audit record carries the same entry ID, 0x7FFF, which makes the audit command print the
        // name. The store is closed at the end of the block, before that command runs.
        ASSERT_TRUE(s->addEntry({0x7FFF, "CN=\x1b[2J\xff.O=Org", "container"}, {}));
        ASSERT_TRUE(s->audit({std::time(nullptr), 0x7FFF, "admin", 0, 0, "a raw name"}));
    }
    ASSERT_EQ(network.run({"user", stores, "audit"}, "", output), 0);
    // Bytes that are not printable come out as visible text, so the escape byte is shown as \x1B
    // and the stray byte as \xFF. The terminal never receives the raw escape.
    EXPECT_NE(output.find("CN=\\x1B[2J\\xFF.O=Org"), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

TEST(Admin, InitLeavesAnExistingFoldersModeAloneAndRefusesOneOthersCanWrite) {
    ServerNetwork network(testTree());
    std::string output;
    for (auto [mode, status] : {std::pair{0750, 0}, std::pair{0777, 1}}) {
        // The modes are octal in the code but to_string writes them in decimal, so the folders are
        // mode488 and mode511. Only the difference between the names matters.
        const std::string dir = network.dir() + "/mode" + std::to_string(mode);
        // The folder is made first and its mode set by chmod afterwards, since the umask would
        // take bits away from a mode given at creation, and 0777 could lose the very write bits
        // being tested.
        std::filesystem::create_directory(dir);
        ::chmod(dir.c_str(), static_cast<mode_t>(mode));
        EXPECT_EQ(network.run({"init", dir, network.dir() + "/tree.json"}, "", output), status) << output;
        struct stat st {};
        ::stat(dir.c_str(), &st);
        // The mode is compared after both outcomes: neither a good init nor a refused one may
        // tighten or loosen a folder the administrator made.
        EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(mode));
        // A refusal must come before any store is written, not after.
        EXPECT_EQ(std::filesystem::exists(dir + "/FS1.db"), status == 0);
        if (status != 0) {
            EXPECT_NE(output.find("others can write"), std::string::npos) << output;
        }
    }
}

TEST(Admin, InitRefusesToOverwriteAStore) {
    ServerNetwork network(testTree());
    std::string output;
    // The network has already made its stores from this same tree file, so a second init meets
    // them. Overwriting would lose the users' current passwords and keys.
    EXPECT_EQ(network.run({"init", network.dir() + "/stores", network.dir() + "/tree.json"}, "", output), 1);
    EXPECT_NE(output.find("exists already"), std::string::npos) << output;
    EXPECT_EQ(network.run({"serve", "--help"}, "", output), 0);
    EXPECT_NE(output.find("usage: dsserver serve"), std::string::npos);
}


// One command that must be refused: what follows the stores folder, what is typed to it, and a
// part of what it must answer.
struct AdminRefusal {
    const char* reason;
    std::vector<std::string> args;  // after "user DIR"
    std::string input;
    std::string says;
};

TEST(Admin, RefusesWhatWouldSetAnUnknownPasswordOrABrokenEntry) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    std::string output;
    // The partition's minimum is set first because one case below relies on it: "abc" is refused
    // for the 5 set here, with no policy of its own on the command line.
    ASSERT_EQ(network.run({"policy", stores, "O=Org", "--min-length", "5"}, "", output), 0) << output;
    // The inputs are good except in the one point named. "eight-ch" has 8 characters and would
    // satisfy the partition's 5 but not the user's own 9. A history of 65 is one past the bound,
    // and it is refused with no password given at all.
    const std::vector<AdminRefusal> cases = {
        {"set-password with a typo in the second entry", {"set-password", "CN=Admin.O=Org"}, "by-admin\nby-admim\n",
         "the two passwords differ; nothing changed"},
        {"set-password given once", {"set-password", "CN=Admin.O=Org"}, "by-admin\n", "asked twice"},
        {"add under a container that does not exist", {"add", "CN=New.OU=Nowhere.O=Org"}, "new-pw1\nnew-pw1\n",
         "needs its parent \"OU=Nowhere.O=Org\""},
        {"add with a password shorter than the partition's policy", {"add", "CN=New.O=Org"}, "abc\nabc\n",
         "shorter than the policy's minimum of 5"},
        {"add with a password shorter than its own policy", {"add", "CN=New.O=Org", "--min-length", "9"}, "eight-ch\neight-ch\n",
         "shorter than the policy's minimum of 9"},
        {"add with a typo", {"add", "CN=New.O=Org"}, "new-pw1\nnew-pw2\n", "the two passwords differ; nothing added"},
        {"a policy beyond its bounds", {"add", "CN=New.O=Org", "--history", "65"}, "", "--history takes 0 to 64"},
        {"delete of a container", {"delete", "OU=Sales.O=Org"}, "", "is a container, not a user"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"user", stores};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(network.run(args, c.input, output), 1) << c.reason << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.reason << ": " << output;
    }
    // One look after the whole table is enough, since the refused adds would have made users whose
    // names begin with CN=New.
    ASSERT_EQ(network.run({"user", stores, "list"}, "", output), 0);
    EXPECT_EQ(output.find("CN=New"), std::string::npos) << output;
    DirectoryClient client(network.start("FS1"));
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0) << "the refused set-passwords changed nothing";
}

TEST(Admin, DisablesEnablesAndDeletesUsersAndNamesWhoDidIt) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    // The servers run before the commands do, so this test also shows that a running server heeds
    // changes made to its store from outside, with no restart.
    network.start("FS2");
    DirectoryClient client(network.start("FS1"));
    std::string output;
    ASSERT_EQ(network.run({"user", stores, "disable", "CN=Admin.O=Org"}, "", output), 0) << output;
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_DISABLED);
    // The old password is right here, so the refusal comes from the account's state. The password
    // must not change while the account is off, and the check after enabling shows that "secret"
    // still holds.
    EXPECT_EQ(client.changePassword("CN=Admin.O=Org", "secret", "while-off"), DSS_ACCOUNT_DISABLED);
    ASSERT_EQ(network.run({"user", stores, "show", "CN=Admin.O=Org"}, "", output), 0);
    EXPECT_NE(output.find("disabled:      yes"), std::string::npos) << output;
    ASSERT_EQ(network.run({"user", stores, "enable", "CN=Admin.O=Org"}, "", output), 0) << output;
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);

    // Kim lives on FS2; FS1 knows it by reference, and forgets it with it.
    EXPECT_EQ(client.verifyPassword("CN=Kim.OU=Sales.O=Org", "sales1"), 0);
    ASSERT_EQ(network.run({"user", stores, "delete", "CN=Kim.OU=Sales.O=Org"}, "", output), 0) << output;
    // A second client asks the same running FS1, so its answer does not rest on anything the first
    // client learned when it verified Kim.
    DirectoryClient fresh(network.endpoint("FS1"));
    EXPECT_EQ(fresh.resolve("CN=Kim.OU=Sales.O=Org").second.code, DSS_NO_SUCH_ENTRY);
    EXPECT_NE(network.run({"user", stores, "show", "CN=Kim.OU=Sales.O=Org"}, "", output), 0);
    ASSERT_EQ(network.run({"user", stores, "add", "CN=Kim.OU=Sales.O=Org"}, "again-1\nagain-1\n", output), 0) << output;
    EXPECT_EQ(fresh.verifyPassword("CN=Kim.OU=Sales.O=Org", "again-1"), 0) << "the name can be taken again";
    auto [c, kim] = fresh.resolve("CN=Kim.OU=Sales.O=Org");
    EXPECT_EQ(kim.entryId, 0x02000004u) << "under a new entry ID: the audit of the old one stays its own";

    ASSERT_EQ(network.run({"user", stores, "audit"}, "", output), 0);
    // The audit names the system account that ran the command. The commands run under this test's
    // own user ID, so the expected name is looked up here and not written out.
    passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    for (const char* note : {"disabled by admin", "enabled by admin", "user deleted by admin", "user added by admin"})
        EXPECT_NE(output.find(std::string("admin:") + me->pw_name + "  " + note), std::string::npos) << note << "\n" << output;
    EXPECT_NE(output.find("(gone)"), std::string::npos) << "the deleted entry is named by its ID";
}

TEST(Admin, PoliciesChangeAfterInit) {
    ServerNetwork network(testTree());
    const std::string stores = network.dir() + "/stores";
    DirectoryClient client(network.start("FS1"));
    std::string output;
    ASSERT_EQ(network.run({"policy", stores, "O=Org", "--min-length", "8"}, "", output), 0) << output;
    // "seven-c" has 7 characters, one short of the new minimum of 8. The server was started before
    // the policy changed, so it must read the policy anew for the change.
    EXPECT_EQ(client.changePassword("CN=Admin.O=Org", "secret", "seven-c"), DSS_PASSWORD_TOO_SHORT) << "the partition's, at once";
    // Pat has a policy of its own (6, 2 remembered); the partition's does not reach it until it inherits.
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "pat-pass", "pat-7ch"), 0);
    ASSERT_EQ(network.run({"policy", stores, "CN=Pat.O=Org", "--inherit"}, "", output), 0) << output;
    // After --inherit the partition's 8 applies to Pat, so another password of 7 characters is now
    // too short.
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "pat-7ch", "pat-7c2"), DSS_PASSWORD_TOO_SHORT);
    ASSERT_EQ(network.run({"policy", stores, "CN=Pat.O=Org", "--history", "0", "--min-length", "3"}, "", output), 0) << output;
    EXPECT_EQ(client.changePassword("CN=Pat.O=Org", "pat-7ch", "pat-7ch"), 0) << "no history: the same one again";
    ASSERT_EQ(network.run({"policy", stores}, "", output), 0);
    EXPECT_NE(output.find("O=Org (FS1): minimum length 8"), std::string::npos) << output;
    // Refused are an attempts limit on a partition, a history with no name to apply it to, a
    // window of zero, and a name that is not in the tree.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"policy", stores, "O=Org", "--attempts", "3"}, {"policy", stores, "--history", "2"},
             {"policy", stores, "--window", "0"}, {"policy", stores, "CN=Nobody.O=Org", "--history", "1"}})
        EXPECT_NE(network.run(bad, "", output), 0) << bad.back();
}

TEST(Admin, AStoreOfTheFirstSchemaIsBroughtUpToDateWhenOpened) {
    ServerNetwork network(testTree());
    {
        std::string error;
        // Opening brings the store to the current layout, so the old layout is rebuilt by hand
        // afterwards. The version number is set back as the last step; it marks the file as one of
        // the first schema for the next open. The partitions are joined to their replicas, one row
        // for each replica, so the rebuilt table's key on root holds only while a partition has a
        // single server. The block closes the store before the command below opens it.
        auto s = dsserver::store::Store::open(network.store("FS1"), error);
        ASSERT_TRUE(s) << error;
        // The first schema had neither column, one identity in a row of its own, and one server a partition.
        ASSERT_TRUE(s->database().exec(
            "ALTER TABLE users DROP COLUMN disabled;"
            "CREATE TABLE self1(id INTEGER PRIMARY KEY CHECK (id = 1), name TEXT NOT NULL, key_der BLOB NOT NULL,"
            " certificate BLOB NOT NULL);"
            "INSERT INTO self1 SELECT 1, name, key_der, certificate FROM self; DROP TABLE self;"
            " ALTER TABLE self1 RENAME TO self;"
            "CREATE TABLE partitions1(root TEXT PRIMARY KEY COLLATE NOCASE, server TEXT NOT NULL REFERENCES servers(name),"
            " referral TEXT NOT NULL CHECK (referral IN ('list', 'entry')), min_length INTEGER NOT NULL,"
            " history INTEGER NOT NULL);"
            "INSERT INTO partitions1 SELECT p.root, r.server, p.referral, p.min_length, p.history FROM partitions p"
            " JOIN replicas r ON r.root = p.root;"
            "DROP TABLE replicas; DROP TABLE partitions; ALTER TABLE partitions1 RENAME TO partitions;"
            "PRAGMA user_version = 1"))
            << s->database().error();
    }
    std::string output;
    // This writes to the column that was dropped above, so it succeeds only if opening the store
    // has put the column back.
    ASSERT_EQ(network.run({"user", network.dir() + "/stores", "disable", "CN=Pat.O=Org"}, "", output), 0) << output;
    DirectoryClient client(network.start("FS1"));
    EXPECT_EQ(client.verifyPassword("CN=Pat.O=Org", "pat-pass"), DSS_ACCOUNT_DISABLED);
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
    // FS2 is not running in this test, so the single referral must come from what FS1 kept in its
    // own store through the change of schema.
    Resolved sales = client.resolveOn(client.home(), "CN=Kim.OU=Sales.O=Org", kFlagsUser);
    EXPECT_EQ(sales.kind, 6u) << "the partition map kept its servers";
    EXPECT_EQ(sales.referrals.size(), 1u);
    std::string error;
    auto s = dsserver::store::Store::open(network.store("FS1"), error);
    // The stored number is read directly, to show that the file itself was marked as current;
    // otherwise a later open would take it for an old one again.
    auto version = s->database().prepare("PRAGMA user_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.integer(0), dsserver::store::kSchemaVersion);
}

}  // namespace
}  // namespace serverkit
