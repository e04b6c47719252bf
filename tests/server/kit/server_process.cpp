/*
 * Runs the real dsserver program as child processes through fork, execv and pipes. Building a
 * network makes a temporary folder, writes the tree there and runs init on it, so the stores exist
 * before a server starts. Starting a server launches its command line, reads its standard output
 * until the port is known, and records pid and endpoint under its name; stopping or killing looks
 * the name up there and reaps the process. Commands that end by themselves go through run, which
 * returns their exit status and output. The destructor kills what still runs, then removes the
 * folder.
 */
#include "kit/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace serverkit {
namespace {

// Returns at end of file, which comes once all write ends of the pipe are closed, so the caller
// closes its own copy first. A read error ends the loop the same way.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// The one built here, unless DSSERVER_UNDER_TEST names another (figures of an older build, say).
std::string dsserverPath() {
    const char* other = std::getenv("DSSERVER_UNDER_TEST");
    // An empty variable counts as unset.
    return other != nullptr && *other != 0 ? other : DSSERVER_PATH;
}

std::string testTree(unsigned challengeSeconds, unsigned lockAttempts) {
    return R"({
  "settings": {"challenge_seconds": )" + std::to_string(challengeSeconds) + R"(, "key_bits": 512,
               "lockout": {"attempts": )" + std::to_string(lockAttempts) + R"(, "window_seconds": 600, "lock_seconds": 900}},
  "servers": [
    {"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "0000D501"},
    {"name": "FS2", "entry": "CN=FS2.OU=Sales.O=Org", "port": 2, "network": "0000D502"},
    {"name": "FS3", "entry": "CN=FS3.O=Org", "port": 3, "network": "0000D503"}
  ],
  "partitions": [
    {"root": "O=Org", "server": "FS1"},
    {"root": "OU=Sales.O=Org", "server": "FS2", "referral": "list"},
    {"root": "OU=Lab.O=Org", "server": "FS3", "referral": "entry"}
  ],
  "users": [
    {"name": "CN=Admin.O=Org", "password": "secret"},
    {"name": "CN=Pat.O=Org", "password": "pat-pass", "policy": {"minimum_length": 6, "history": 2}},
    {"name": "CN=Kim.OU=Sales.O=Org", "password": "sales1"},
    {"name": "CN=Lee.OU=Lab.O=Org", "password": "lab1", "key_bits": 760}
  ]
})";
}

// uri goes into a JSON string unescaped, so it must hold no quote or backslash. moreUsers directly
// follows the last user, hence its leading comma.
std::string replicaTree(const std::string& uri, const std::string& moreUsers) {
    return R"({
  "settings": {"key_bits": 512, "lockout": {"attempts": 3, "window_seconds": 600, "lock_seconds": 900}},
  "servers": [
    {"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "0000D501"},
    {"name": "FS2A", "entry": "CN=FS2A.OU=Sales.O=Org", "port": 2, "network": "0000D502"},
    {"name": "FS2B", "entry": "CN=FS2B.OU=Sales.O=Org", "port": 3, "network": "0000D502"}
  ],
  "partitions": [
    {"root": "O=Org", "server": "FS1"},
    {"root": "OU=Sales.O=Org", "servers": ["FS2A", "FS2B"], "store": ")" + uri + R"("}
  ],
  "users": [
    {"name": "CN=Admin.O=Org", "password": "secret"},
    {"name": "CN=Kim.OU=Sales.O=Org", "password": "sales1", "policy": {"history": 2}})" + moreUsers + R"(
  ]
})";
}

ServerNetwork::ServerNetwork(const std::string& treeJson, std::map<std::string, std::string> environment)
    : environment_(std::move(environment)) {
    // mkdtemp overwrites the six X in place, so this must be a writable array.
    char pattern[] = "/tmp/dsserver-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // init reads it.
    std::ofstream(dir_ + "/tree.json") << treeJson;
    std::string output;
    if (run({"init", dir_ + "/stores", dir_ + "/tree.json"}, "", output) != 0)
        throw std::runtime_error("dsserver init failed: " + output);
}

ServerNetwork::~ServerNetwork() {
    // Processes are ended before their files are removed. A stopped entry has pid -1 and must be
    // skipped, since kill(-1) would signal every process this user may signal.
    for (auto& [name, s] : servers_)
        if (s.pid > 0) {
            ::kill(s.pid, SIGKILL);
            ::waitpid(s.pid, nullptr, 0);
        }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Endpoint ServerNetwork::start(const std::string& name, unsigned workers, std::uint16_t port) {
    return startCommand(name, {dsserverPath(), "serve", dir_ + "/stores", name, "--host", "127.0.0.1", "--port",
                               std::to_string(port), "--workers", std::to_string(workers)});
}

Endpoint ServerNetwork::startCommand(const std::string& name, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string log = logPath(name);
    // argv only borrows the characters of args. The first argument must be a path, because execv
    // does not search PATH.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // O_APPEND joins the runs of one server in one log. If the open fails, standard error
        // stays the test's own.
        if (keepLogs_) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        }
        // Set in the child alone, so the test's own environment does not change.
        for (const auto& [k, v] : environment_) ::setenv(k.c_str(), v.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Blocks until the server prints a line. A child that ends early closes the pipe, and what it
    // had printed goes into the exception.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    auto colon = line.rfind(':');
    auto space = line.find(' ', colon);
    if (pid < 0 || line.find("listening on") == std::string::npos || colon == std::string::npos) {
        if (pid > 0) {  // it may still be running, or have ended: either way it is reaped here
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        throw std::runtime_error("dsserver serve " + name + " did not start: " + line);
    }
    Endpoint e{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1, space - colon - 1)))};
    // Replaces an earlier entry of that name, so the former process must have been stopped first
    // or its pid is lost.
    servers_[name] = {pid, e};
    return e;
}

std::string ServerNetwork::store(const std::string& name) const {
    std::ifstream in(dir_ + "/stores/" + name + ".store");
    std::string uri;
    if (in && std::getline(in, uri) && !uri.empty()) return uri;
    return dir_ + "/stores/" + name + ".db";
}

std::string ServerNetwork::log(const std::string& name) const {
    std::ifstream in(logPath(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Call this only while the server runs: pid is -1 afterwards. A name that was not started throws
// std::out_of_range.
void ServerNetwork::stop(const std::string& name) {
    auto& s = servers_.at(name);
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

void ServerNetwork::kill(const std::string& name) {
    auto& s = servers_.at(name);
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
    s.pid = -1;
}

// The whole input is written before any output is read, so it has to be short enough for the
// pipe's buffer.
int ServerNetwork::run(const std::vector<std::string>& args, const std::string& input, std::string& output) const {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string program = dsserverPath();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<char*> argv{const_cast<char*>("dsserver")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) output = "cannot write standard input";
    ::close(in[1]);
    // Drained before waitpid, because a child blocked on a full pipe would not end.
    output = readAll(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell's convention: an ordinary exit gives its own status, death by SIGKILL (9)
    // gives 137, and a failed execv gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace serverkit
