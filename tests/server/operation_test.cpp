// dsserver as a service: the unit that systemd-analyze accepts and whose command line serves, one
// process per store, SIGHUP that re-reads the settings instead of ending the server, a log line per
// event with nothing secret in it, and errors that name the right that is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dscodes.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"

namespace serverkit {
namespace {

// A file that cannot be opened gives an empty string, so a test fails on the text it misses there
// and not on the reading itself.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unit as built, its service binary the one this build made.
std::string unitForThisBuild() {
    std::string unit = readFile(DSSERVER_UNIT);
    const std::string key = "ExecStart=";
    auto at = unit.find(key);
    if (at == std::string::npos) return unit;
    auto end = unit.find(' ', at);
    // Replaces only the text between "ExecStart=" and the next space, so the arguments under test
    // remain those of the unit. A unit without that key comes back unchanged.
    unit.replace(at + key.size(), end - at - key.size(), dsserverPath());
    return unit;
}

// Splits at white space alone and knows no quoting, so it suits command lines whose arguments hold
// no spaces.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// What the shell printed and its status.
int shell(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
    int status = ::pclose(p);
    // A command ended by a signal gives -1, as does a failed popen, so neither passes for an exit
    // status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls up to 400 times at 25 ms, about 10 seconds in all, and returns as soon as the condition
// holds.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(Operation, SystemdAnalyzeAcceptsTheUnit) {
    std::string output;
    if (shell("command -v systemd-analyze", output) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup --tests installs systemd)";
    ServerNetwork network(testTree());
    // The instance name between @ and the suffix is what systemd puts in place of %i, so the file
    // name matters to the check.
    const std::string path = network.dir() + "/dsserver@FS1.service";
    std::ofstream(path) << unitForThisBuild();
    // --man=no: the man page is checked by the install, not here where it is not installed.
    EXPECT_EQ(shell("systemd-analyze verify --man=no " + path, output), 0) << output;
    // Checked apart from the status, since a verification can print warnings and still exit with
    // 0.
    EXPECT_EQ(output, "") << "no warning either";
}

TEST(Operation, TheUnitRunsTheServerAsItsOwnHardenedUser) {
    const std::string unit = unitForThisBuild();
    // The newlines put around each directive make it match a whole line, so a commented-out or
    // longer one does not count.
    for (const char* directive :
         {"User=dsserver", "StateDirectory=dsserver", "ConfigurationDirectory=dsserver", "NoNewPrivileges=yes",
          "ProtectSystem=strict", "PrivateTmp=yes", "ProtectHome=yes", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
          "ExecReload=/bin/kill -HUP $MAINPID", "EnvironmentFile=-/etc/dsserver/%i.conf"})
        EXPECT_NE(unit.find(std::string("\n") + directive + "\n"), std::string::npos) << directive;
    const std::string users = readFile(std::string(DSSERVER_SOURCE) + "/systemd/dsserver.sysusers.conf");
    EXPECT_NE(users.find("\nu dsserver - "), std::string::npos) << users;
}

TEST(Operation, TheUnitsCommandLineServes) {
    ServerNetwork network(testTree());
    network.keepLogs();
    const std::string unit = unitForThisBuild();
    auto at = unit.find("\nExecStart=");
    ASSERT_NE(at, std::string::npos);
    // 11 is the length of "\nExecStart=". The search for the line's end starts at at + 1, because
    // at is itself a newline.
    auto line = unit.substr(at + 11, unit.find('\n', at + 1) - at - 11);
    // As systemd would run it for dsserver@FS1 with /etc/dsserver/FS1.conf holding DSSERVER_OPTIONS,
    // here with the state directory in the test's folder.
    std::vector<std::string> argv;
    // systemd splits an unquoted $DSSERVER_OPTIONS into separate words, so it becomes six
    // arguments here, not one.
    for (const auto& w : words(line)) {
        if (w == "$DSSERVER_OPTIONS") {
            for (const char* o : {"--host", "127.0.0.1", "--port", "0", "--workers", "2"}) argv.push_back(o);
        } else if (w == "/var/lib/dsserver") {
            argv.push_back(network.dir() + "/stores");
        } else {
            argv.push_back(w == "%i" ? "FS1" : w);
        }
    }
    // Six of the ten words are the options, which leaves four for the program and its other
    // arguments. A word added to the unit's line has to be accounted for here.
    ASSERT_EQ(argv.size(), 10u) << line;
    DirectoryClient client(network.startCommand("FS1", argv));
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), 0);
    // stop waits for the process to end, so the log is complete when it is read next.
    network.stop("FS1");
    EXPECT_NE(network.log("FS1").find("dsserver FS1: started on 127.0.0.1:"), std::string::npos) << network.log("FS1");
}

TEST(Operation, ASecondServeOfTheStoreIsRefusedAtOnce) {
    ServerNetwork network(testTree());
    network.start("FS1");
    std::string output;
    // run returns only when the command ends, so a second server that did start would hold the
    // test here instead of failing it.
    EXPECT_EQ(network.run({"serve", network.dir() + "/stores", "FS1", "--host", "127.0.0.1", "--port", "0"}, "", output), 1);
    EXPECT_NE(output.find("FS1 is already served by process " + std::to_string(network.pid("FS1")) + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("listening"), std::string::npos) << output;
    network.stop("FS1");
    // start throws when no "listening on" line comes, so this call is itself the check that the
    // store can be served again.
    network.start("FS1");  // the lock goes with the process
}

TEST(Operation, SighupRereadsTheSettingsAndKeepsServing) {
    ServerNetwork network(testTree());
    network.keepLogs();
    DirectoryClient client(network.start("FS1"));
    std::string output;
    // The tree allows 3 attempts. This lowers the limit to 1 from a separate process while the
    // server is running.
    ASSERT_EQ(network.run({"policy", network.dir() + "/stores", "--attempts", "1"}, "", output), 0) << output;
    ASSERT_EQ(::kill(network.pid("FS1"), SIGHUP), 0);
    // kill returns before the server has handled the signal, so the log is polled for the line
    // that confirms it.
    ASSERT_TRUE(waitFor([&] { return network.log("FS1").find("SIGHUP: settings re-read") != std::string::npos; }))
        << network.log("FS1");
    EXPECT_NE(network.log("FS1").find("lockout after 1 refused proofs"), std::string::npos) << network.log("FS1");
    // With WNOHANG, waitpid gives 0 for a child that still runs and its pid for one that has
    // ended.
    EXPECT_EQ(::waitpid(network.pid("FS1"), nullptr, WNOHANG), 0) << "the server still runs";
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "wrong"), DSS_FAILED_PROOF);
    // Under the former limit of 3 the right password would still be accepted after one wrong one,
    // so the locked answer proves that the new setting is in force.
    EXPECT_EQ(client.verifyPassword("CN=Admin.O=Org", "secret"), DSS_ACCOUNT_LOCKED) << "one refused proof locks now";
}

TEST(Operation, TheLogHasALinePerEventAndNoSecret) {
    ServerNetwork network(testTree());
    network.keepLogs();
    {
        DirectoryClient client(network.start("FS1"));
        ASSERT_EQ(client.changePassword("CN=Admin.O=Org", "secret", "fresh-pw1"), 0);
        // Two guesses stay below the limit of 3, so both are refused as failed proofs without
        // locking the account, and the report expected below counts 2.
        EXPECT_EQ(client.verifyPassword("CN=Pat.O=Org", "guess-one"), DSS_FAILED_PROOF);
        EXPECT_EQ(client.verifyPassword("CN=Pat.O=Org", "guess-two"), DSS_FAILED_PROOF);
    }
    network.stop("FS1");
    // Read after stop, because the lines about stopping are among those expected.
    const std::string log = network.log("FS1");
    for (const char* event : {"dsserver FS1: started on 127.0.0.1:", "dsserver FS1: password of CN=Admin.O=Org changed from 127.0.0.1:",
                              "dsserver FS1: refused since the last report: 2 FD63 (by code)\n", "dsserver FS1: stopping on SIGTERM\n",
                              "dsserver FS1 stopped: "})
        EXPECT_NE(log.find(event), std::string::npos) << event << "\n" << log;
    std::istringstream lines(log);
    // rfind with position 0 can match only at the start of the line, so this tests for a prefix.
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("dsserver FS1", 0), 0u) << line;
    // The upper-case forms are sought as well, because passwords are upper-cased before they are
    // hashed. The plain word "secret" may not occur in the log at all, as it is the first password
    // of the administrator.
    for (const char* secret : {"secret", "SECRET", "fresh-pw1", "FRESH-PW1", "guess-one", "guess-two"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Runs dsserver as the user nobody; its status and what it said.
int runAsNobody(const std::vector<std::string>& args, std::string& output) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        // The group is changed first, since a process that has given up root may no longer change
        // it. Status 126 keeps a failure here apart from the 1 the test expects of dsserver.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>("dsserver")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(dsserverPath().c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    output.clear();
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RightCase {
    const char* reason;
    std::vector<std::string> args;  // "DIR" stands for the stores
    // Given to the stores folder before the command runs. 0700 stops the other user at the folder
    // itself; 0755 lets it in, so the refusal comes from a file inside or from the attempt to
    // write.
    mode_t folderMode;
    std::string says;
};

TEST(Operation, AMissingRightIsNamedWithWhatToDo) {
    // Only root can switch to another user and leave files behind that this user may not open.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the commands as another user";
    ServerNetwork network(testTree());
    // mkdtemp creates the network's folder with mode 0700. It is opened up next, or the other user
    // would be stopped there and not reach the stores.
    const std::string stores = network.dir() + "/stores";
    ::chmod(network.dir().c_str(), 0755);
    const std::vector<RightCase> cases = {
        {"a folder of stores the user may not read", {"user", "DIR", "list"}, 0700,
         ": Permission denied (run as the stores' owner, e.g. sudo -u dsserver)"},
        {"a store the user may not open", {"user", "DIR", "show", "CN=Admin.O=Org"}, 0755,
         "FS1.db: Permission denied (a store is its owner's only: run as that user, e.g. sudo -u dsserver)"},
        {"serve without the right to its folder", {"serve", "DIR", "FS1"}, 0755,
         "FS1.lock: cannot be opened: Permission denied (run as the stores' owner, e.g. sudo -u dsserver)"},
        {"init in a folder the user may not write", {"init", "DIR/more", "TREE"}, 0755,
         "more: Permission denied (run as the stores' owner, e.g. sudo -u dsserver)"},
    };
    for (const auto& c : cases) {
        ::chmod(stores.c_str(), c.folderMode);
        std::vector<std::string> args;
        // Only the first three letters are replaced, so "DIR/more" becomes the stores folder
        // followed by "/more".
        for (const auto& a : c.args)
            args.push_back(a.starts_with("DIR") ? stores + a.substr(3) : a == "TREE" ? network.dir() + "/tree.json" : a);
        std::string output;
        EXPECT_EQ(runAsNobody(args, output), 1) << c.reason << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.reason << ": " << output;
        // This is SQLite's own wording, which names neither the missing right nor a remedy, so it
        // must not show through.
        EXPECT_EQ(output.find("unable to open database file"), std::string::npos) << c.reason;
        EXPECT_EQ(output.find("holds no store"), std::string::npos) << c.reason;
    }
    ::chmod(stores.c_str(), 0700);
}

TEST(Operation, VersionNamesTheReleaseAndTheStoreSchema) {
    ServerNetwork network(testTree());
    std::string output;
    ASSERT_EQ(network.run({"--version"}, "", output), 0);
    // The literals are joined at compile time, so DSPASS_VERSION must be a string literal. The
    // match is tied to the start of the output.
    EXPECT_EQ(output.rfind("dsserver " DSPASS_VERSION " (store schema 3;", 0), 0u) << output;
    EXPECT_NE(output.find(", libpq "), std::string::npos) << output;
}

}  // namespace
}  // namespace serverkit
