// dsserver serve DIR NAME: runs server NAME from DIR/NAME.db, or as a replica over the shared store
// that DIR/NAME.store names, until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "server/admin/commands.h"
#include "server/admin/stores.h"
#include "server/crypto/openssl.h"
#include "server/store/postgres.h"
#include "server/verbs/service.h"
#include "server/wire/udp_server.h"

namespace dsserver::admin {
namespace {

constexpr const char* kServeHelp =
    "usage: dsserver serve DIR NAME [--host ADDRESS] [--port PORT] [--workers N]\n"
    "Serves the directory of DIR/NAME.db (or, for a replica, of the shared store DIR/NAME.store names)\n"
    "over NCP on UDP until SIGINT or SIGTERM.\n"
    "  --host, --port  where to listen (default: the server's address in the store; port 0: any free port)\n"
    "  --workers N     worker threads, each with its own socket (default: one per core)\n"
    "The address it listens on is written to every store in DIR, so that referrals name it, and\n"
    "announced on standard output as \"dsserver NAME listening on HOST:PORT\".\n";

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested.store(true); }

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
        try {
            if (a == "--host" && hasValue) o.host = args[++i];
            else if (a == "--port" && hasValue) o.port = std::stoi(args[++i]);
            else if (a == "--workers" && hasValue) o.workers = static_cast<unsigned>(std::stoul(args[++i]));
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

}  // namespace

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
    auto first = store::Store::open(path, error, o.name);
    auto self = first ? first->self() : std::nullopt;
    if (!self) {
        std::fprintf(stderr, "dsserver serve: %s\n", first ? (store::redactedUri(path) + ": holds no identity of " + o.name).c_str() : error.c_str());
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
        auto s = i == 0 ? std::move(first) : store::Store::open(path, error, o.name);
        auto service = s ? verbs::DirectoryService::open(std::move(s), error) : nullptr;
        if (!service) {
            std::fprintf(stderr, "dsserver serve: %s: %s\n", store::redactedUri(path).c_str(), error.c_str());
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
    auto counters = udp->run([&](unsigned i) -> wire::MessageService& { return *services[i]; }, stopRequested);
    std::fprintf(stderr,
                 "dsserver %s stopped: %llu datagrams, %llu replies, %llu messages, %llu resent, %llu dropped\n",
                 self->server.name.c_str(), static_cast<unsigned long long>(counters.datagrams),
                 static_cast<unsigned long long>(counters.replies), static_cast<unsigned long long>(counters.messages),
                 static_cast<unsigned long long>(counters.resent),
                 static_cast<unsigned long long>(counters.tooShort + counters.unknownType + counters.staleSequence));
    return 0;
}

}  // namespace dsserver::admin
