// dsserver serve DIR NAME: runs server NAME from DIR/NAME.db, or as a replica over the shared store
// that DIR/NAME.store names, until SIGINT or SIGTERM; SIGHUP re-reads the store's settings. One
// process per server name (a lock), one log line per event on standard error.
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "server/admin/commands.h"
#include "server/admin/serve_lock.h"
#include "server/admin/stores.h"
#include "server/crypto/openssl.h"
#include "server/store/postgres.h"
#include "server/verbs/event_log.h"
#include "server/verbs/service.h"
#include "server/wire/udp_server.h"

namespace dsserver::admin {
namespace {

constexpr const char* kServeHelp =
    "usage: dsserver serve DIR NAME [--host ADDRESS] [--port PORT] [--workers N] [--audit-days N]\n"
    "Serves the directory of DIR/NAME.db (or, for a replica, of the shared store DIR/NAME.store names)\n"
    "over NCP on UDP until SIGINT or SIGTERM; SIGHUP re-reads the store's settings (challenge lifetime,\n"
    "lockout). One process serves a server name: a second is refused.\n"
    "  --host, --port  where to listen (default: the server's address in the store; port 0: any free port)\n"
    "  --workers N     worker threads, each with its own socket (default: one per core)\n"
    "  --audit-days N  audit rows older than N days are removed, at start and hourly (default: 90;\n"
    "                  0 keeps them all)\n"
    "The address it listens on is written to every store in DIR, so that referrals name it, and\n"
    "announced on standard output as \"dsserver NAME listening on HOST:PORT\". Events are logged on\n"
    "standard error, one line each: start, stop, each change, store failures, refusals each minute.\n";

constexpr int kReportSeconds = 60;  // how often the refusals counted are logged

// Set by the main thread once a stop signal arrives and read by the worker threads through run(),
// hence atomic.
std::atomic<bool> stopRequested{false};

struct ServeOptions {
    std::string dir, name, host;
    // -1 means no --port was given, so that an explicit 0 can still ask for any free port; the
    // address in the store then supplies the number.
    int port = -1;
    // 0 stands for one worker per core, whether the option is absent or given as 0.
    unsigned workers = 0;
    unsigned auditDays = kDefaultAuditDays;
};

// Options and the two positional arguments may come in any order, and a repeated option keeps its
// last value. An option without its value, such as a trailing "--port", matches none of the named
// branches and is refused by the dash test. An empty argument counts as positional. On false, o
// may be partly filled.
bool parse(const Arguments& args, ServeOptions& o) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        unsigned value = 0;
        if (a == "--host" && hasValue) {
            o.host = args[++i];
        } else if (a == "--port" && hasValue) {
            if (!parseNumber(args[++i], 0, 65535, value)) return false;
            o.port = static_cast<int>(value);
        } else if (a == "--workers" && hasValue) {
            if (!parseNumber(args[++i], 0, 256, o.workers)) return false;
        } else if (a == "--audit-days" && hasValue) {
            if (!parseNumber(args[++i], 0, kMaxAuditDays, o.auditDays)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return false;
    o.dir = positional[0];
    o.name = positional[1];
    return true;
}

// Keeps the audit within its retention: at start, then every hour, on a store connection of its own.
class AuditPruner {
public:
    AuditPruner(const std::string& path, unsigned days) {
        if (days == 0) return;
        // The thread takes path and days by value because the constructor's arguments are gone
        // before it ends. It also keeps this, so the pruner has to stay in place until the
        // destructor has joined it.
        thread_ = std::thread([this, path, days] {
            std::string error;
            auto s = store::Store::open(path, error);
            // s does not change inside the loop, so the loop is left by the return alone; the log
            // line after it is reached just when the store could not be opened, and then no
            // pruning is tried again in this process.
            while (s) {
                // The days are widened to 64 bits before the multiplication, which would wrap in
                // 32 bits from 49711 days on. With 90 days the cutoff lies 7,776,000 seconds
                // before now.
                auto removed = s->pruneAudit(static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t(days) * 86400);
                if (!removed)
                    verbs::logEvent("cannot prune the audit: " + s->database().error());
                else if (*removed != 0)
                    verbs::logEvent(std::to_string(*removed) + " audit rows older than " + std::to_string(days) +
                                    " days removed");
                std::unique_lock<std::mutex> lock(mutex_);
                // The lock is not held while pruning, so the destructor can set the flag
                // meanwhile. The predicate is tested before sleeping too: a stop requested during
                // a prune ends the thread at once, without another hour's wait, and a spurious
                // wakeup does not start a prune early.
                if (wake_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; })) return;
            }
            verbs::logEvent("cannot prune the audit: " + error);
        });
    }
    ~AuditPruner() {
        {
            // The flag is set under the mutex so that it cannot change between the thread's test
            // of it and its sleep; the notification would then be lost and the join below could
            // last an hour.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // With a retention of 0 days no thread was started, and joining one that is not joinable
        // would throw. A prune in progress is waited for.
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // The thread is started in the constructor's body, when the mutex, the condition variable and
    // the flag it uses already exist.
    std::thread thread_;
};

// Joins the counts into one phrase, zeros included: {3, "truncated"} and {0, "too short"} give "3
// truncated, 0 too short".
std::string counted(std::initializer_list<std::pair<std::uint64_t, const char*>> kinds) {
    std::string out;
    for (const auto& [n, what] : kinds) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    return out;
}

// What the server served, and every datagram it dropped or refused, by kind, and the room it made.
void logCounters(const std::string& name, const wire::WireCounters& c) {
    // These seven kinds are the ones itemised as dropped below. Refused datagrams are listed apart
    // and are not part of this sum, so a new kind of drop has to be added in both places.
    const std::uint64_t dropped = c.truncated + c.portZero + c.tooShort + c.unknownType + c.staleSequence +
                                  c.receiveErrors + c.sendFailures;
    std::fprintf(stderr, "dsserver %s stopped: %s\n", name.c_str(),
                 counted({{c.datagrams, "datagrams"}, {c.replies, "replies"}, {c.messages, "messages"}, {c.resent, "resent"},
                          {dropped, "dropped"}})
                     .c_str());
    verbs::logEvent("datagrams dropped: " + counted({{c.truncated, "truncated"}, {c.portZero, "from port 0"},
                                                     {c.tooShort, "too short"}, {c.unknownType, "unknown type"},
                                                     {c.staleSequence, "stale sequence"}, {c.receiveErrors, "receive errors"},
                                                     {c.sendFailures, "send failures"}}));
    verbs::logEvent("datagrams refused: " + counted({{c.unknownConnection, "unknown connection"},
                                                     {c.badFunction, "unknown function"},
                                                     {c.fragmentErrors, "fragment out of turn"},
                                                     {c.tooLarge, "larger than its verb needs"},
                                                     {c.expired, "unfinished past its time"},
                                                     {c.noConnectionLeft, "no connection left"}}));
    verbs::logEvent("room made: " + counted({{c.assemblyEvicted, "unfinished messages over the budget"},
                                             {c.table.freshExpired, "unused connections past their idle limit"},
                                             {c.table.freshEvicted, "unused connections evicted"},
                                             {c.table.idleEvicted, "idle connections evicted"},
                                             {c.table.addressLimited, "creates over an address's limit"}}));
}

// Returns the exit code so that a caller can report and leave in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "dsserver serve: %s\n", what.c_str());
    return kExitFailed;
}

std::string settingsText(const store::Settings& s) {
    return "challenge " + std::to_string(s.challengeSeconds) + " s, lockout after " + std::to_string(s.lockout.attempts) +
           " refused proofs in " + std::to_string(s.lockout.windowSeconds) + " s for " +
           std::to_string(s.lockout.lockSeconds) + " s";
}

// Logs nothing when no refusal was counted, so a quiet server adds no line each minute.
void reportRefusals(const char* when) {
    std::string summary = verbs::takeRefusalSummary();
    if (!summary.empty()) verbs::logEvent(std::string("refused ") + when + ": " + summary + " (by code)");
}

// The signals the server answers, taken by the main thread alone: blocked here before any worker
// starts, so that every thread inherits the mask.
sigset_t serverSignals() {
    // The same set serves to block the signals and to wait for them. sigtimedwait needs them
    // blocked: a signal left unblocked would take its default action and end the process without
    // the orderly stop.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

// Waits for the end, re-reading the settings on SIGHUP and logging the refusals each minute; the
// signal that ended it.
int waitForStop(store::Store& control, std::vector<std::unique_ptr<verbs::DirectoryService>>& services) {
    const sigset_t set = serverSignals();
    const timespec report{kReportSeconds, 0};
    for (;;) {
        // Returns a signal's number, or -1 with EAGAIN once 60 seconds have passed without one.
        // Another failure, such as EINTR, logs nothing and the loop waits afresh.
        int sig = ::sigtimedwait(&set, nullptr, &report);
        if (sig == SIGINT || sig == SIGTERM) return sig;
        if (sig == SIGHUP) {
            // The settings are read through the control store first. If that fails, no service is
            // told to reload, so the workers go on with the settings they have.
            auto settings = control.settings();
            if (!settings) {
                verbs::logEvent("SIGHUP: the settings cannot be read from the store; the ones in force stay: " +
                                control.database().error());
                continue;
            }
            for (auto& s : services) s->reloadSettings();
            verbs::logEvent("SIGHUP: settings re-read from the store: " + settingsText(*settings) +
                            "; the log is standard error, nothing to re-open");
            continue;
        }
        if (sig < 0 && errno == EAGAIN) reportRefusals("in the last minute");
    }
}

}  // namespace


// Order matters here: the lock comes before the stores are opened, the socket is bound before the
// address is published, and the signals are blocked before the first thread starts. The failures
// up to that point return through fail(), and the objects already made release what they hold.
int serveCommand(const Arguments& args) {
    if (asksHelp(args)) return usage(kServeHelp, true);
    ServeOptions o;
    if (!parse(args, o)) return usage(kServeHelp, false);
    std::string error;
    if (!crypto::initialise(&error)) return fail(error);
    // Declared ahead of the stores, the services and the pruner, so it is destroyed after them: a
    // second process cannot take the name while this one still has a store open.
    auto lock = ServeLock::take(o.dir, o.name, error);
    if (!lock) return fail(error);
    const std::string path = storePath(o.dir, o.name);
    auto first = openStore(path, error, o.name);
    // A second connection to the same store, kept by the main thread for SIGHUP. The first one is
    // handed to worker 0 below and cannot be used here afterwards.
    auto control = first ? openStore(path, error, o.name) : nullptr;
    auto self = first ? first->self() : std::nullopt;
    auto settings = first ? first->settings() : std::nullopt;
    if (!control || !self || !settings)
        return fail(first ? store::redactedUri(path) + ": holds no server identity of " + o.name : error);
    verbs::setLogName(self->server.name);
    // The default is put into o.host itself because the bind, the address written to the stores
    // and the log line all use it.
    if (o.host.empty()) o.host = self->server.host;
    std::uint16_t port = o.port >= 0 ? static_cast<std::uint16_t>(o.port) : self->server.port;
    // hardware_concurrency() may return 0 when the number of cores is unknown, so at least one
    // worker is asked for.
    unsigned workers = o.workers != 0 ? o.workers : std::max(1u, std::thread::hardware_concurrency());
    auto udp = wire::UdpServer::bind(o.host, port, workers, error);
    if (!udp) return fail(o.name + ": " + error);
    // udp->port() gives the port really bound, which matters when port 0 asked for a free one. A
    // store that does not open here is passed over and does not keep the server from starting.
    for (const auto& other : storesIn(o.dir)) {
        auto s = store::Store::open(storePath(o.dir, other), error);
        if (s) s->setServerAddress(self->server.name, o.host, udp->port());
    }
    std::vector<std::unique_ptr<verbs::DirectoryService>> services;
    // One service and one store connection for each worker, at the worker's index, which is how
    // run() finds them below. Worker 0 takes over the store opened first; the others open their
    // own.
    for (unsigned i = 0; i < udp->workers(); ++i) {
        auto s = i == 0 ? std::move(first) : store::Store::open(path, error, o.name);
        auto service = s ? verbs::DirectoryService::open(std::move(s), error) : nullptr;
        if (!service) return fail(store::redactedUri(path) + ": " + error);
        services.push_back(std::move(service));
    }
    // Threads inherit the mask of the thread that creates them, so this has to precede the pruner
    // and the workers; otherwise a signal could be delivered to one of them instead of waiting for
    // sigtimedwait.
    const sigset_t set = serverSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const std::string where = o.host + ":" + std::to_string(udp->port());
    verbs::logEvent("started on " + where + " with " + std::to_string(udp->workers()) + " workers, store " + store::redactedUri(path) +
                    ", process " + std::to_string(::getpid()) + "; " + settingsText(*settings));
    std::printf("dsserver %s listening on %s with %u workers\n", self->server.name.c_str(), where.c_str(), udp->workers());
    // Output to a pipe or a file is buffered in full, so without the flush a script waiting for
    // this line would not see it while the server runs.
    std::fflush(stdout);
    AuditPruner pruner(path, o.auditDays);
    wire::WireCounters counters;
    // run() has a thread of its own, which leaves the main thread free to wait for signals. The
    // lambda refers to udp, services and counters, so all three have to outlive the join.
    std::thread workersThread([&] {
        counters = udp->run([&](unsigned i) -> wire::MessageService& { return *services[i]; }, stopRequested);
    });
    const int sig = waitForStop(*control, services);
    // The workers answer what they hold, then see the flag; waking them spares the wait for a datagram.
    stopRequested.store(true);
    // Comes after the flag is set: a worker woken earlier could find it still false and go back to
    // waiting.
    udp->wake();
    // counters is written by that thread and may be read only after this join, as is done for the
    // closing lines. The last refusal report also waits for it, so that it includes what the
    // workers refused while stopping.
    workersThread.join();
    reportRefusals("since the last report");
    verbs::logEvent(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    logCounters(self->server.name, counters);
    return kExitDone;
}

}  // namespace dsserver::admin
