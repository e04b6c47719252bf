// dsserver serve DIR NAME: runs server NAME from DIR/NAME.db until SIGINT or SIGTERM.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "server/admin/commands.h"
#include "server/admin/stores.h"
#include "server/crypto/openssl.h"
#include "server/verbs/service.h"
#include "server/wire/udp_server.h"

namespace dsserver::admin {
namespace {

constexpr const char* kServeHelp =
    "usage: dsserver serve DIR NAME [--host ADDRESS] [--port PORT] [--workers N] [--audit-days N]\n"
    "Serves the directory of DIR/NAME.db over NCP on UDP until SIGINT or SIGTERM.\n"
    "  --host, --port  where to listen (default: the server's address in the store; port 0: any free port)\n"
    "  --workers N     worker threads, each with its own socket (default: one per core)\n"
    "  --audit-days N  audit rows older than N days are removed, at start and hourly (default: 90;\n"
    "                  0 keeps them all)\n"
    "The address it listens on is written to every store in DIR, so that referrals name it, and\n"
    "announced on standard output as \"dsserver NAME listening on HOST:PORT\".\n";

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested.store(true); }

struct ServeOptions {
    std::string dir, name, host;
    int port = -1;
    unsigned workers = 0;
    unsigned auditDays = kDefaultAuditDays;
};

bool parse(const Arguments& args, ServeOptions& o) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        try {
            if (a == "--host" && hasValue) o.host = args[++i];
            else if (a == "--port" && hasValue) o.port = std::stoi(args[++i]);
            else if (a == "--workers" && hasValue) o.workers = static_cast<unsigned>(std::stoul(args[++i]));
            else if (a == "--audit-days" && hasValue) {
                if (!parseDays(args[++i], o.auditDays)) return false;
            }
            else if (!a.empty() && a[0] == '-') return false;
            else positional.push_back(a);
        } catch (...) {
            return false;
        }
    }
    if (positional.size() != 2 || o.port < -1 || o.port > 65535 || o.workers > 256) return false;
    o.dir = positional[0];
    o.name = positional[1];
    return true;
}

// Keeps the audit within its retention: at start, then every hour, on a store connection of its own.
class AuditPruner {
public:
    AuditPruner(const std::string& path, const std::string& name, unsigned days) {
        if (days == 0) return;
        thread_ = std::thread([this, path, name, days] {
            std::string error;
            auto s = store::Store::open(path, error);
            while (s) {
                auto removed = s->pruneAudit(static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t(days) * 86400);
                if (!removed)
                    std::fprintf(stderr, "dsserver %s: cannot prune the audit: %s\n", name.c_str(), s->database().error().c_str());
                else if (*removed != 0)
                    std::fprintf(stderr, "dsserver %s: %llu audit rows older than %u days removed\n", name.c_str(),
                                 static_cast<unsigned long long>(*removed), days);
                std::unique_lock<std::mutex> lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; })) return;
            }
            std::fprintf(stderr, "dsserver %s: cannot prune the audit: %s\n", name.c_str(), error.c_str());
        });
    }
    ~AuditPruner() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

std::string counted(std::initializer_list<std::pair<std::uint64_t, const char*>> kinds) {
    std::string out;
    for (const auto& [n, what] : kinds) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    return out;
}

// Every datagram the server dropped or refused, by kind, and every directory refusal by code.
void logCounters(const std::string& name, const wire::WireCounters& c, const verbs::ServiceCounters& s) {
    const char* n = name.c_str();
    const std::uint64_t dropped = c.truncated + c.portZero + c.tooShort + c.unknownType + c.staleSequence +
                                  c.receiveErrors + c.sendFailures;
    std::fprintf(stderr, "dsserver %s stopped: %s\n", n,
                 counted({{c.datagrams, "datagrams"}, {c.replies, "replies"}, {c.messages, "messages"}, {c.resent, "resent"},
                          {dropped, "dropped"}})
                     .c_str());
    std::fprintf(stderr, "dsserver %s dropped: %s\n", n,
                 counted({{c.truncated, "truncated"}, {c.portZero, "from port 0"}, {c.tooShort, "too short"},
                          {c.unknownType, "unknown type"}, {c.staleSequence, "stale sequence"},
                          {c.receiveErrors, "receive errors"}, {c.sendFailures, "send failures"}})
                     .c_str());
    std::fprintf(stderr, "dsserver %s refused: %s\n", n,
                 counted({{c.unknownConnection, "unknown connection"}, {c.badFunction, "unknown function"},
                          {c.fragmentErrors, "fragment out of turn"}, {c.tooLarge, "larger than its verb needs"},
                          {c.expired, "unfinished past its time"}, {c.noConnectionLeft, "no connection left"}})
                     .c_str());
    std::fprintf(stderr, "dsserver %s made room: %s\n", n,
                 counted({{c.assemblyEvicted, "unfinished messages over the budget"},
                          {c.table.freshExpired, "unused connections past their idle limit"},
                          {c.table.freshEvicted, "unused connections evicted"},
                          {c.table.idleEvicted, "idle connections evicted"},
                          {c.table.addressLimited, "creates over an address's limit"}})
                     .c_str());
    std::fprintf(stderr, "dsserver %s directory refusals: %s\n", n, verbs::refusalSummary(s).c_str());
}

}  // namespace

bool parseDays(const std::string& text, unsigned& days) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    days = static_cast<unsigned>(std::stoul(text));
    return true;
}

int serveCommand(const Arguments& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kServeHelp, stdout);
        return 0;
    }
    ServeOptions o;
    if (!parse(args, o)) {
        std::fputs(kServeHelp, stderr);
        return 2;
    }
    std::string error;
    if (!crypto::initialise(&error)) {
        std::fprintf(stderr, "dsserver serve: %s\n", error.c_str());
        return 1;
    }
    const std::string path = storePath(o.dir, o.name);
    auto first = store::Store::open(path, error);
    auto self = first ? first->self() : std::nullopt;
    if (!self) {
        std::fprintf(stderr, "dsserver serve: %s\n", first ? (path + ": holds no server identity").c_str() : error.c_str());
        return 1;
    }
    if (o.host.empty()) o.host = self->server.host;
    std::uint16_t port = o.port >= 0 ? static_cast<std::uint16_t>(o.port) : self->server.port;
    unsigned workers = o.workers != 0 ? o.workers : std::max(1u, std::thread::hardware_concurrency());
    auto udp = wire::UdpServer::bind(o.host, port, workers, error);
    if (!udp) {
        std::fprintf(stderr, "dsserver serve: %s: %s\n", o.name.c_str(), error.c_str());
        return 1;
    }
    for (const auto& other : storesIn(o.dir)) {
        auto s = store::Store::open(storePath(o.dir, other), error);
        if (s) s->setServerAddress(self->server.name, o.host, udp->port());
    }
    std::vector<std::unique_ptr<verbs::DirectoryService>> services;
    for (unsigned i = 0; i < udp->workers(); ++i) {
        auto s = i == 0 ? std::move(first) : store::Store::open(path, error);
        auto service = s ? verbs::DirectoryService::open(std::move(s), error) : nullptr;
        if (!service) {
            std::fprintf(stderr, "dsserver serve: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        services.push_back(std::move(service));
    }
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::printf("dsserver %s listening on %s:%u with %u workers\n", self->server.name.c_str(), o.host.c_str(),
                udp->port(), udp->workers());
    std::fflush(stdout);
    AuditPruner pruner(path, self->server.name, o.auditDays);
    auto counters = udp->run([&](unsigned i) -> wire::MessageService& { return *services[i]; }, stopRequested);
    verbs::ServiceCounters refusals;
    for (const auto& service : services) verbs::add(refusals, service->counters());
    logCounters(self->server.name, counters, refusals);
    return 0;
}

}  // namespace dsserver::admin
