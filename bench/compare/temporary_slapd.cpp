/*
 * Sets up and runs a private slapd on loopback, with its configuration, database and passwords in
 * a temporary folder. start first checks the tools, then prepare writes the files and loads the
 * entries, and launch forks the server and waits until it accepts connections. pid_ ties launch,
 * running and stop together: it is positive while there is a child to reap and -1 after stop. If a
 * step fails, the half-built object is destroyed, which stops a started child.
 */
#include "bench/compare/temporary_slapd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "bench/compare/child_process.h"

namespace compare {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSuffix = "dc=bench,dc=test";
constexpr const char* kUserDn = "uid=user,dc=bench,dc=test";
constexpr int kLaunchAttempts = 5;     // another program may take the free port before the server does
constexpr auto kReadyWithin = 10s;
constexpr auto kStopWithin = 5s;
constexpr auto kPoll = 10ms;
constexpr std::size_t kPasswordBytes = 12;

// Twelve random bytes become 24 hex digits, two for each byte: 0xA7 gives "a7". Such text needs no
// quoting or escaping.
std::string randomPassword() {
    std::random_device source;
    constexpr char kHex[] = "0123456789abcdef";
    std::string password;
    for (std::size_t i = 0; i < kPasswordBytes; ++i) {
        unsigned byte = source() & 0xFF;
        password += kHex[byte >> 4];
        password += kHex[byte & 0xF];
    }
    return password;
}

bool writeFile(const fs::path& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // A short write counts as failure, and the descriptor is closed either way. The mode takes
    // effect only when the file is created; an existing file keeps its own.
    bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && whole;
}

// A port nobody listens on now; the server may still lose it to someone else, and then it is tried again.
uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The port is left at 0, which makes bind pick a free one; getsockname then tells which. A
    // return of 0 means failure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
}

// As the distribution configures its own server: the password readable by its owner and for binding,
// no logging; changes written durably, as the directory's own store does.
std::string configuration(const SlapdTools& tools, const fs::path& folder) {
    std::string s;
    // The order matters: inetorgperson builds on definitions from cosine and core, and slapd reads
    // the includes in sequence.
    for (const char* schema : {"core", "cosine", "inetorgperson"})
        s += "include " + (tools.schemas / (std::string(schema) + ".schema")).string() + "\n";
    s += "modulepath " + tools.modules.string() + "\n";
    s += "moduleload back_mdb\n";
    s += "pidfile " + (folder / "slapd.pid").string() + "\n";
    s += "argsfile " + (folder / "slapd.args").string() + "\n";
    s += "loglevel none\n";
    s += "password-hash {SSHA}\n";
    // slapd uses the first access rule that matches, so the one for userPassword has to come
    // before the general read rule, which would otherwise expose the hashes.
    s += "access to attrs=userPassword by self write by anonymous auth by * none\n";
    s += "access to * by * read\n";
    // The suffix, directory and index lines after this belong to the mdb database. The module that
    // provides it must have been loaded above.
    s += "database mdb\n";
    s += std::string("suffix \"") + kSuffix + "\"\n";
    s += "directory " + (folder / "db").string() + "\n";
    s += "index objectClass eq\n";
    return s;
}

// The suffix entry comes first because a child cannot be added before its parent, and the blank
// line is what separates two LDIF entries.
std::string entries(const std::string& passwordHash) {
    return std::string("dn: ") + kSuffix +
           "\nobjectClass: dcObject\nobjectClass: organization\no: bench\ndc: bench\n\n"
           "dn: " + kUserDn + "\nobjectClass: inetOrgPerson\nuid: user\ncn: user\nsn: user\nuserPassword: " +
           passwordHash + "\n";
}

}  // namespace

std::string missingSlapdTools(const SlapdTools& tools) {
    for (const fs::path& program : {tools.slapd, tools.slapadd, tools.slappasswd})
        if (::access(program.c_str(), X_OK) != 0)
            return "no " + program.string() + ": run bench/compare/setup to install the server";
    if (!fs::exists(tools.schemas / "core.schema")) return "no schemas in " + tools.schemas.string();
    return {};
}

// Once the object exists, its destructor cleans up after a failure in prepare or launch.
std::unique_ptr<TemporarySlapd> TemporarySlapd::start(const SlapdTools& tools, std::string& error) {
    error = missingSlapdTools(tools);
    if (!error.empty()) return nullptr;
    std::unique_ptr<TemporarySlapd> server(new TemporarySlapd());
    if (!server->prepare(tools, error) || !server->launch(tools, error)) return nullptr;
    return server;
}

bool TemporarySlapd::prepare(const SlapdTools& tools, std::string& error) {
    if (folder().empty()) {
        error = folder_.error();
        return false;
    }
    userDn_ = kUserDn;
    std::error_code ec;
    // A failure here is kept in ec and reported with the configuration files below.
    fs::create_directory(folder() / "db", ec);
    // The first password is hashed and loaded as the user's; the second goes only into its file
    // and passwords_. Neither file ends in a newline, because slappasswd -T takes the entire file
    // as the password.
    for (int i = 0; i < 2; ++i) {
        passwords_[i] = randomPassword();
        passwordFiles_[i] = folder() / ("password" + std::to_string(i));
        if (!writeFile(passwordFiles_[i], passwords_[i], 0600)) {
            error = "cannot write " + passwordFiles_[i].string();
            return false;
        }
    }
    // With -n the hash comes without a trailing newline, so it can be placed directly into the
    // LDIF line.
    ChildRun hash = runChild({{tools.slappasswd.string(), "-n", "-T", passwordFiles_[0].string()}, {}, {}, true});
    if (!hash.succeeded() || hash.output.empty()) {
        error = "slappasswd: " + describe(hash);
        return false;
    }
    fs::path conf = folder() / "slapd.conf", ldif = folder() / "entries.ldif";
    if (ec || !writeFile(conf, configuration(tools, folder()), 0600) || !writeFile(ldif, entries(hash.output), 0600)) {
        error = "cannot write the server's files in " + folder().string();
        return false;
    }
    // slapadd writes the database files directly, so it has to finish before slapd opens them. -q
    // skips consistency checks to load faster.
    ChildRun load = runChild({{tools.slapadd.string(), "-q", "-f", conf.string(), "-l", ldif.string()}, {}, {}, true});
    if (!load.succeeded()) {
        error = "slapadd: " + describe(load) + ": " + load.output;
        return false;
    }
    return true;
}

bool TemporarySlapd::launch(const SlapdTools& tools, std::string& error) {
    std::string conf = (folder() / "slapd.conf").string();
    // Each attempt picks a new port, since the old one may have been taken between freePort
    // closing its socket and slapd binding it.
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        port_ = freePort();
        if (port_ == 0) {
            error = "no free port on loopback";
            return false;
        }
        // Everything the child needs is made before fork: after it only exec-safe calls are made.
        std::vector<std::string> args{tools.slapd.string(), "-f", conf, "-h", uri(), "-d", "0"};
        // argv points into the strings of args, so args must stay unchanged until execv. The -d
        // option also keeps slapd in the foreground; otherwise it would detach, and pid_ would
        // name a process that has already exited.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server must not outlive the benchmark, however the benchmark ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever come. A
            // changed parent id reveals that, and the child exits.
            if (::getppid() != parent) ::_exit(127);
            // A blocked signal stays blocked across exec, so a mask inherited from the benchmark
            // could keep SIGTERM from reaching the server.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(devNull);
        if (pid_ < 0) {
            error = std::string("cannot start slapd: ") + std::strerror(errno);
            return false;
        }
        auto until = std::chrono::steady_clock::now() + kReadyWithin;
        while (running() && !accepts(port_) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kPoll);
        // An open port alone proves nothing, as another program may have taken it and made slapd
        // exit. The child must be alive as well.
        if (running() && accepts(port_)) return true;
        // Reaps the failed child and resets pid_ before the next attempt overwrites it.
        stop();
    }
    error = "slapd did not come up on loopback after " + std::to_string(kLaunchAttempts) + " attempts";
    return false;
}

bool TemporarySlapd::running() const {
    if (pid_ <= 0) return false;
    // With WNOHANG, waitid also returns 0 when the child has not exited; si_pid tells the cases
    // apart and must start at zero. WNOWAIT leaves an exited child unreaped, so stop can still
    // collect it and its pid is not reused meanwhile.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void TemporarySlapd::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + kStopWithin;
    // waitpid returns 0 while the child still runs; its pid or an error ends the loop. A child
    // that ignores SIGTERM for five seconds is killed and then waited for without a limit.
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // Makes a further stop harmless: no signal can go to an unrelated process that later receives
    // the same pid.
    pid_ = -1;
}

// The body runs before the members are destroyed, so the server has ended by the time folder_
// goes.
TemporarySlapd::~TemporarySlapd() { stop(); }

}  // namespace compare
