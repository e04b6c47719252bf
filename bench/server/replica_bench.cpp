// Whole verifications a second (resolve, 57, 53, resolve, 3, 56, as the workstation runs them) by 64
// simulated workstations against one partition: held by one server on its SQLite file, and by 1, 2
// and 3 replicas over one throw-away PostgreSQL store, the workstations spread evenly over the
// replicas; all measured in the same run on the same machine, so that the replicas share its cores
// as the single server has them to itself.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kit/directory_client.h"
#include "kit/postgres_process.h"
#include "kit/server_process.h"

namespace {

constexpr unsigned kWorkstations = 64;
constexpr unsigned kEach = 20;
const std::string kUser = "CN=Kim.OU=Sales.O=Org";

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::string tree(const std::string& sales) {
    return R"({
  "settings": {"key_bits": 512, "lockout": {"attempts": 0}},
  "servers": [
    {"name": "FS1", "entry": "CN=FS1.O=Org", "port": 1, "network": "0000D501"},
    {"name": "FS2A", "entry": "CN=FS2A.OU=Sales.O=Org", "port": 2, "network": "0000D502"},
    {"name": "FS2B", "entry": "CN=FS2B.OU=Sales.O=Org", "port": 3, "network": "0000D502"},
    {"name": "FS2C", "entry": "CN=FS2C.OU=Sales.O=Org", "port": 4, "network": "0000D502"}
  ],
  "partitions": [
    {"root": "O=Org", "server": "FS1"},
    )" + sales + R"(
  ],
  "users": [{"name": "CN=Kim.OU=Sales.O=Org", "password": "sales1"}]
})";
}

// The partition on FS2A's own SQLite file (FS2B and FS2C hold nothing), or on all three replicas
// over PostgreSQL.
serverkit::ServerNetwork& sqliteNetwork() {
    static serverkit::ServerNetwork n(tree(R"({"root": "OU=Sales.O=Org", "server": "FS2A"},
    {"root": "OU=Spare.O=Org", "server": "FS2B"}, {"root": "OU=Spare2.O=Org", "server": "FS2C"})"));
    return n;
}

std::string postgresTree() {
    std::string why;
    serverkit::PostgresServer* postgres = serverkit::sharedPostgres(why);
    auto database = postgres ? serverkit::newDatabase(*postgres, why) : std::nullopt;
    if (!database) throw std::runtime_error(why);
    return tree(R"({"root": "OU=Sales.O=Org", "servers": ["FS2A", "FS2B", "FS2C"], "store": ")" + postgres->uri(*database) +
                R"("})");
}

// Made after the shared PostgreSQL, so ended before it: its servers stop while their store still runs.
serverkit::ServerNetwork& postgresNetwork() {
    static serverkit::ServerNetwork n(postgresTree());
    return n;
}

std::vector<serverkit::Endpoint> serversOf(serverkit::ServerNetwork& n, unsigned replicas) {
    static std::map<std::pair<serverkit::ServerNetwork*, std::string>, serverkit::Endpoint> started;
    std::vector<serverkit::Endpoint> out;
    for (unsigned i = 0; i < replicas; ++i) {
        std::string name = std::string("FS2") + static_cast<char>('A' + i);
        auto key = std::make_pair(&n, name);
        if (started.count(key) == 0) started[key] = n.start(name, cores());
        out.push_back(started[key]);
    }
    return out;
}

void run(benchmark::State& state, const std::vector<serverkit::Endpoint>& servers) {
    std::vector<std::unique_ptr<serverkit::DirectoryClient>> clients;
    for (unsigned i = 0; i < kWorkstations; ++i)
        clients.push_back(std::make_unique<serverkit::DirectoryClient>(servers[i % servers.size()]));
    std::uint64_t verified = 0, refused = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> ok{0}, bad{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < kWorkstations; ++i)
            threads.emplace_back([&, i] {
                for (unsigned k = 0; k < kEach; ++k) (clients[i]->verifyPassword(kUser, "sales1") == 0 ? ok : bad)++;
            });
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        verified += ok;
        refused += bad;
    }
    state.counters["verifications_per_s"] = static_cast<double>(verified) / seconds;
    state.counters["refused_or_lost"] = static_cast<double>(refused);
}

void BM_OneServerOnSqlite(benchmark::State& state) { run(state, serversOf(sqliteNetwork(), 1)); }
BENCHMARK(BM_OneServerOnSqlite)->UseRealTime()->Iterations(3);

void BM_ReplicasOnPostgres(benchmark::State& state) {
    std::string why;
    if (!serverkit::sharedPostgres(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    run(state, serversOf(postgresNetwork(), static_cast<unsigned>(state.range(0))));
}
BENCHMARK(BM_ReplicasOnPostgres)->Arg(1)->Arg(2)->Arg(3)->UseRealTime()->Iterations(3);

}  // namespace
