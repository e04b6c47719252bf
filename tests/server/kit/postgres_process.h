// Throw-away PostgreSQL servers for the replica tests: a cluster made with initdb in a temporary
// folder, run as a child process on a free loopback port with its socket in that folder, stopped by
// its PID and removed. Run by root, the cluster belongs to an unprivileged user (nobody). A streaming
// standby is made from a running primary with pg_basebackup -R.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace serverkit {

class PostgresServer {
public:
    // The folder of initdb, postgres and pg_basebackup; nothing when PostgreSQL is not installed.
    static std::optional<std::string> binaries();
    // Why the tests that need PostgreSQL skip, when they do; empty when they can run.
    static std::string missingReason();

    // A new cluster, running; nothing and the reason when it cannot be made.
    static std::unique_ptr<PostgresServer> start(std::string& why);
    // A standby that streams from this primary, running.
    std::unique_ptr<PostgresServer> startStandby(std::string& why) const;
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq URI of one database on this server (by its socket), or of several servers, for libpq
    // to find the primary among them.
    std::string uri(const std::string& database) const;
    static std::string multiHostUri(const PostgresServer& a, const PostgresServer& b, const std::string& database);
    bool createDatabase(const std::string& name, std::string& why) const;
    // One SQL statement on the database; its first value, or nothing on an error.
    std::optional<std::string> query(const std::string& database, const std::string& sql) const;

    // Commits wait until the standby holds them too, so that the standby's promotion loses none.
    bool requireStandbyFlush(std::string& why) const;
    void kill();  // SIGKILL, waits
    bool promote(std::string& why) const;
    pid_t pid() const { return pid_; }
    unsigned port() const { return port_; }

private:
    PostgresServer() = default;
    bool run(std::string& why);

    std::string dir_, bin_;
    unsigned port_ = 0;
    pid_t pid_ = -1;
};

// One server for the whole test program, started when first asked for and stopped at its exit;
// nothing, and why, when PostgreSQL cannot run here.
PostgresServer* sharedPostgres(std::string& why);
// A database of its own on that server for each caller: "dsserverN".
std::optional<std::string> newDatabase(const PostgresServer& server, std::string& why);

}  // namespace serverkit
