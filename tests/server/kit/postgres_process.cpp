/*
 * Runs disposable PostgreSQL clusters as child processes and reaches them through the socket in
 * each cluster's own folder. A primary goes through makeFolder, initdb and run; a standby replaces
 * initdb with a base backup of a running primary, then waits until that primary reports it
 * streaming. Both spawn and the folder's ownership rely on owner, so that files and processes
 * belong to the same user. The PID tells the destructor whether a child is left to stop before the
 * folder is removed.
 */
#include "kit/postgres_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kit/toolkit.h"

namespace serverkit {
namespace {

namespace fs = std::filesystem;
constexpr const char* kUser = "dsserver";  // the cluster's superuser, whom the stores connect as
constexpr int kReadyTries = 600;           // of 50 ms: a loaded machine may take its time
// With 600 tries, a wait gives up after about 30 seconds of sleeping.
constexpr auto kPoll = std::chrono::milliseconds(50);

// The two IDs mean something only while drop is true; otherwise they stay 0 and must not be
// applied.
struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    bool drop = false;  // run as root: the cluster goes to an unprivileged user
};

// PostgreSQL refuses to run as root, hence the other user. Root without a "nobody" account leaves
// drop false, and missingReason recognizes that pair of conditions.
Owner owner() {
    Owner o;
    if (::geteuid() != 0) return o;
    if (const passwd* pw = ::getpwnam("nobody")) {
        o.uid = pw->pw_uid;
        o.gid = pw->pw_gid;
        o.drop = true;
    }
    return o;
}

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The result is
// 0 when a step fails.
unsigned freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    unsigned port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Runs a PostgreSQL program as the cluster's owner, its output to the log; its PID.
pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    Owner o = owner();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Opened before the change of user, so the log belongs to whoever runs the tests; the program
    // writes to it through the inherited standard descriptors, which stay open across exec.
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    // Groups go first and the user last, because after setuid the process no longer has the right
    // to change its groups.
    if (o.drop && (::setgroups(0, nullptr) != 0 || ::setgid(o.gid) != 0 || ::setuid(o.uid) != 0)) ::_exit(126);
    // A test program that dies takes its database server with it (set after the change of user, which
    // clears it; the parent is the thread that started the server, the test's main thread).
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // The pointers borrow from args, which lives until exec replaces the process. The array must
    // end with a null pointer, and args[0] must be a path, since execv does not search PATH.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits for the program to end and accepts only exit status 0; death by a signal is a failure too.
// The reason then carries the whole log, because the folder that holds it may soon be removed.
bool runTool(const std::vector<std::string>& args, const std::string& log, std::string& why) {
    pid_t pid = spawn(args, log);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        why = fs::path(args[0]).filename().string() + " failed: " + std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }
    return true;
}

// The folder of a new cluster, owned by whoever runs the cluster.
std::string makeFolder(std::string& why) {
    // A writable array, because mkdtemp puts the chosen name over the X's. The path is also kept
    // short enough for the server's socket, whose full path Linux limits to 108 bytes.
    char pattern[] = "/tmp/dsserver-pg-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        why = "mkdtemp";
        return {};
    }
    // mkdtemp gives access to the creator alone, so without the chown an unprivileged cluster user
    // could not enter.
    Owner o = owner();
    if (o.drop && ::chown(pattern, o.uid, o.gid) != 0) {
        why = std::string("cannot give ") + pattern + " to the cluster's user";
        return {};
    }
    return pattern;
}

}  // namespace

// The first folder with all three programs wins, so one named by the environment variable but
// lacking pg_basebackup is passed over for an installed version.
std::optional<std::string> PostgresServer::binaries() {
    std::vector<fs::path> candidates;
    if (const char* dir = std::getenv("DSPASS_PG_BINDIR")) candidates.emplace_back(dir);
    // With an error code, a missing folder gives an empty listing instead of an exception.
    std::error_code ec;
    std::vector<fs::path> versions;
    for (const auto& v : fs::directory_iterator("/usr/lib/postgresql", ec)) versions.push_back(v.path() / "bin");
    // Sorting through reverse iterators puts the greatest path first: 16/bin comes before 15/bin.
    std::sort(versions.rbegin(), versions.rend());
    candidates.insert(candidates.end(), versions.begin(), versions.end());
    for (const auto& c : candidates)
        if (fs::exists(c / "initdb") && fs::exists(c / "postgres") && fs::exists(c / "pg_basebackup")) return c.string();
    return std::nullopt;
}

std::string PostgresServer::missingReason() {
    if (!binaries()) return "PostgreSQL's initdb, postgres and pg_basebackup are not installed (scripts/setup --tests installs them)";
    if (::geteuid() == 0 && !owner().drop) return "run as root, and there is no user \"nobody\" to run PostgreSQL as";
    return {};
}

std::unique_ptr<PostgresServer> PostgresServer::start(std::string& why) {
    auto bin = binaries();
    if (!bin) {
        why = missingReason();
        return nullptr;
    }
    // From here on, an early return destroys the object, and its destructor removes the folder
    // made so far.
    std::unique_ptr<PostgresServer> s(new PostgresServer);
    s->bin_ = *bin;
    s->dir_ = makeFolder(why);
    if (s->dir_.empty()) return nullptr;
    // A password nobody knows for the loopback port; the stores come in by the socket in the folder.
    const std::string pwfile = s->dir_ + "/pw";
    {
        // The block closes the file, so its content is written out before initdb reads it. Each
        // byte becomes two hex digits: 0xA7 gives "a7".
        std::ofstream out(pwfile);
        for (auto b : randomBytes(16)) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
        out << "\n";
    }
    Owner o = owner();
    if (o.drop && ::chown(pwfile.c_str(), o.uid, o.gid) != 0) return nullptr;
    if (!runTool({s->bin_ + "/initdb", "-D", s->dir_ + "/data", "-U", kUser, "--auth-local=trust",
                  "--auth-host=scram-sha-256", "--pwfile=" + pwfile, "-E", "UTF8", "--locale=C", "--no-sync"},
                 s->dir_ + "/initdb.log", why))
        return nullptr;
    return s->run(why) ? std::move(s) : nullptr;
}

// The backup connects through the primary's socket folder. Its -R option leaves the standby marker
// and the primary's address in the copy, which is why run starts both kinds of server with the
// same arguments.
std::unique_ptr<PostgresServer> PostgresServer::startStandby(std::string& why) const {
    std::unique_ptr<PostgresServer> s(new PostgresServer);
    s->bin_ = bin_;
    s->dir_ = makeFolder(why);
    if (s->dir_.empty()) return nullptr;
    if (!runTool({bin_ + "/pg_basebackup", "-D", s->dir_ + "/data", "-R", "-X", "stream", "--checkpoint=fast", "-h", dir_, "-p",
                  std::to_string(port_), "-U", kUser, "--no-sync"},
                 s->dir_ + "/basebackup.log", why))
        return nullptr;
    if (!s->run(why)) return nullptr;
    // A standby can accept connections before it streams, so the primary is asked. A failed query
    // counts as not yet.
    for (int i = 0; i < kReadyTries; ++i) {
        auto n = query("postgres", "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'");
        if (n && *n != "0") return s;
        std::this_thread::sleep_for(kPoll);
    }
    why = "the standby never streamed from the primary";
    return nullptr;
}

// Needs bin_ and a filled data folder under dir_. On a timeout pid_ stays set, which leaves
// stopping the child to the destructor.
bool PostgresServer::run(std::string& why) {
    port_ = freePort();
    pid_ = spawn({bin_ + "/postgres", "-D", dir_ + "/data", "-p", std::to_string(port_), "-k", dir_, "-c",
                  "listen_addresses=127.0.0.1", "-c", "max_connections=200", "-c", "shared_buffers=16MB"},
                 dir_ + "/postgres.log");
    const std::string ping = "host=" + dir_ + " port=" + std::to_string(port_) + " user=" + kUser + " dbname=postgres";
    for (int i = 0; i < kReadyTries && pid_ > 0; ++i) {
        if (PQping(ping.c_str()) == PQPING_OK) return true;
        int status = 0;
        // The child has ended and is now reaped, so its PID may be reused; forgetting it keeps the
        // destructor from signalling another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    std::ifstream in(dir_ + "/postgres.log");
    why = "postgres did not start: " + std::string(std::istreambuf_iterator<char>(in), {});
    return false;
}

PostgresServer::~PostgresServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGQUIT);  // immediate shutdown: the cluster is thrown away
        ::waitpid(pid_, nullptr, 0);
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// libpq takes a host that starts with a slash as a socket folder; the port still matters, as it is
// part of the socket's file name.
std::string PostgresServer::uri(const std::string& database) const {
    return "postgresql://" + std::string(kUser) + "@/" + database + "?host=" + dir_ + "&port=" + std::to_string(port_);
}

// libpq pairs hosts and ports by position and tries them in order. A standby is read-only, so
// read-write makes it move on to the primary, and the timeout applies to each host.
std::string PostgresServer::multiHostUri(const PostgresServer& a, const PostgresServer& b, const std::string& database) {
    return "postgresql://" + std::string(kUser) + "@/" + database + "?host=" + a.dir_ + "," + b.dir_ + "&port=" +
           std::to_string(a.port_) + "," + std::to_string(b.port_) + "&target_session_attrs=read-write&connect_timeout=2";
}

// An empty string is a success without a value, such as a command or a select with no rows, so
// callers test the optional itself. The value is copied before PQclear frees it, and PQfinish is
// needed even after a failed connection.
std::optional<std::string> PostgresServer::query(const std::string& database, const std::string& sql) const {
    PGconn* c = PQconnectdb(uri(database).c_str());
    std::optional<std::string> out;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, sql.c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
        else if (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK) out = "";
        PQclear(r);
    }
    PQfinish(c);
    return out;
}

bool PostgresServer::createDatabase(const std::string& name, std::string& why) const {
    if (query("postgres", "CREATE DATABASE " + name)) return true;
    why = "cannot create database " + name;
    return false;
}

// Two calls, because ALTER SYSTEM cannot run in a transaction block, which several statements in
// one PQexec would form. The setting takes effect with the reload; from then on commits wait while
// no standby is attached.
bool PostgresServer::requireStandbyFlush(std::string& why) const {
    if (query("postgres", "ALTER SYSTEM SET synchronous_standby_names = '*'") && query("postgres", "SELECT pg_reload_conf()"))
        return true;
    why = "cannot make commits wait for the standby";
    return false;
}

void PostgresServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Already reaped, so the destructor skips the signal and just removes the folder.
    pid_ = -1;
}

bool PostgresServer::promote(std::string& why) const {
    auto r = query("postgres", "SELECT pg_promote(true, 30)");
    if (r && *r == "t") return true;
    why = "the standby was not promoted";
    return false;
}

// The first outcome is kept, failure included: later callers get the same server or the same
// reason without another start.
PostgresServer* sharedPostgres(std::string& why) {
    static std::unique_ptr<PostgresServer> server;
    static std::string reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        reason = PostgresServer::missingReason();
        if (reason.empty()) server = PostgresServer::start(reason);
    }
    why = reason;
    return server.get();
}

// The counter is shared by all servers and advances even when creation fails, so no name is tried
// twice.
std::optional<std::string> newDatabase(const PostgresServer& server, std::string& why) {
    static int made = 0;
    std::string name = "dsserver" + std::to_string(++made);
    if (!server.createDatabase(name, why)) return std::nullopt;
    return name;
}

}  // namespace serverkit
