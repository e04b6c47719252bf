// dsserver serve DIR NAME: runs server NAME from DIR/NAME.db until SIGINT or SIGTERM; SIGHUP re-reads
// the store's settings. One process per store (a lock), one log line per event on standard error.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "server/admin/commands.h"
#include "server/admin/serve_lock.h"
#include "server/admin/stores.h"
#include "server/crypto/openssl.h"
#include "server/verbs/event_log.h"
#include "server/verbs/service.h"
#include "server/wire/udp_server.h"

namespace dsserver::admin {
namespace {

constexpr const char* kServeHelp =
    "usage: dsserver serve DIR NAME [--host ADDRESS] [--port PORT] [--workers N]\n"
    "Serves the directory of DIR/NAME.db over NCP on UDP until SIGINT or SIGTERM; SIGHUP re-reads the\n"
    "store's settings (challenge lifetime, lockout). One process serves a store: a second is refused.\n"
    "  --host, --port  where to listen (default: the server's address in the store; port 0: any free port)\n"
    "  --workers N     worker threads, each with its own socket (default: one per core)\n"
    "The address it listens on is written to every store in DIR, so that referrals name it, and\n"
    "announced on standard output as \"dsserver NAME listening on HOST:PORT\". Events are logged on\n"
    "standard error, one line each: start, stop, each change, store failures, refusals each minute.\n";

constexpr int kReportSeconds = 60;  // how often the refusals counted are logged

std::atomic<bool> stopRequested{false};

struct ServeOptions {
    std::string dir, name, host;
    int port = -1;
    unsigned workers = 0;
};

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

int fail(const std::string& what) {
    std::fprintf(stderr, "dsserver serve: %s\n", what.c_str());
    return kExitFailed;
}

std::string settingsText(const store::Settings& s) {
    return "challenge " + std::to_string(s.challengeSeconds) + " s, lockout after " + std::to_string(s.lockout.attempts) +
           " refused proofs in " + std::to_string(s.lockout.windowSeconds) + " s for " +
           std::to_string(s.lockout.lockSeconds) + " s";
}

void reportRefusals(const char* when) {
    std::string summary = verbs::takeRefusalSummary();
    if (!summary.empty()) verbs::logEvent(std::string("refused ") + when + ": " + summary + " (by code)");
}

// The signals the server answers, taken by the main thread alone: blocked here before any worker
// starts, so that every thread inherits the mask.
sigset_t serverSignals() {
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
        int sig = ::sigtimedwait(&set, nullptr, &report);
        if (sig == SIGINT || sig == SIGTERM) return sig;
        if (sig == SIGHUP) {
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

int serveCommand(const Arguments& args) {
    if (asksHelp(args)) return usage(kServeHelp, true);
    ServeOptions o;
    if (!parse(args, o)) return usage(kServeHelp, false);
    std::string error;
    if (!crypto::initialise(&error)) return fail(error);
    auto lock = ServeLock::take(o.dir, o.name, error);
    if (!lock) return fail(error);
    const std::string path = storePath(o.dir, o.name);
    auto first = openStore(path, error);
    auto control = first ? openStore(path, error) : nullptr;
    auto self = first ? first->self() : std::nullopt;
    auto settings = first ? first->settings() : std::nullopt;
    if (!control || !self || !settings) return fail(first ? path + ": holds no server identity" : error);
    verbs::setLogName(self->server.name);
    if (o.host.empty()) o.host = self->server.host;
    std::uint16_t port = o.port >= 0 ? static_cast<std::uint16_t>(o.port) : self->server.port;
    unsigned workers = o.workers != 0 ? o.workers : std::max(1u, std::thread::hardware_concurrency());
    auto udp = wire::UdpServer::bind(o.host, port, workers, error);
    if (!udp) return fail(o.name + ": " + error);
    for (const auto& other : storesIn(o.dir)) {
        auto s = store::Store::open(storePath(o.dir, other), error);
        if (s) s->setServerAddress(self->server.name, o.host, udp->port());
    }
    std::vector<std::unique_ptr<verbs::DirectoryService>> services;
    for (unsigned i = 0; i < udp->workers(); ++i) {
        auto s = i == 0 ? std::move(first) : store::Store::open(path, error);
        auto service = s ? verbs::DirectoryService::open(std::move(s), error) : nullptr;
        if (!service) return fail(path + ": " + error);
        services.push_back(std::move(service));
    }
    const sigset_t set = serverSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const std::string where = o.host + ":" + std::to_string(udp->port());
    verbs::logEvent("started on " + where + " with " + std::to_string(udp->workers()) + " workers, store " + path +
                    ", process " + std::to_string(::getpid()) + "; " + settingsText(*settings));
    std::printf("dsserver %s listening on %s with %u workers\n", self->server.name.c_str(), where.c_str(), udp->workers());
    std::fflush(stdout);
    wire::WireCounters counters;
    std::thread workersThread([&] {
        counters = udp->run([&](unsigned i) -> wire::MessageService& { return *services[i]; }, stopRequested);
    });
    const int sig = waitForStop(*control, services);
    // The workers answer what they hold, then see the flag; waking them spares the wait for a datagram.
    stopRequested.store(true);
    udp->wake();
    workersThread.join();
    reportRefusals("since the last report");
    verbs::logEvent(std::string("stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
    std::fprintf(stderr,
                 "dsserver %s stopped: %llu datagrams, %llu replies, %llu messages, %llu resent, %llu dropped\n",
                 self->server.name.c_str(), static_cast<unsigned long long>(counters.datagrams),
                 static_cast<unsigned long long>(counters.replies), static_cast<unsigned long long>(counters.messages),
                 static_cast<unsigned long long>(counters.resent),
                 static_cast<unsigned long long>(counters.tooShort + counters.unknownType + counters.staleSequence));
    return kExitDone;
}

}  // namespace dsserver::admin
