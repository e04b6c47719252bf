// Many simulated workstations verify passwords against one dsserver at once, each the whole
// exchange (resolve, 57, 53, resolve, 3, 56; twelve datagrams) on its own connection. Reported
// beside the ceiling: RSA private operations per second at 512 bits on all cores, of which each
// verification needs one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/crypto/openssl.h"
#include "server/crypto/rsa_key.h"

namespace {

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Private operations per second over all cores for one second.
double rsaCeiling() {
    static const double ceiling = [] {
        dsserver::crypto::initialise();
        auto key = dsserver::crypto::RsaKey::generate(512);
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> done{0};
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < cores(); ++i)
            threads.emplace_back([&] {
                dsserver::crypto::PrivateOperation op(*key);
                std::vector<std::uint8_t> in(64, 0x5A), out(64);
                in[63] = 0x01;
                std::uint64_t n = 0;
                while (!stop.load(std::memory_order_relaxed)) n += op.run(in, out) ? 1 : 0;
                done += n;
            });
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        for (auto& t : threads) t.join();
        return static_cast<double>(done) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }();
    return ceiling;
}

serverkit::ServerNetwork& network() {
    static serverkit::ServerNetwork n(serverkit::testTree(60, 0));
    return n;
}

void BM_RsaPrivateCeiling(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rsaCeiling());
    state.counters["rsa_private_per_s"] = rsaCeiling();
}
BENCHMARK(BM_RsaPrivateCeiling)->Iterations(1);

void BM_Verifications(benchmark::State& state) {
    static const serverkit::Endpoint server = network().start("FS1", cores());
    const unsigned workstations = static_cast<unsigned>(state.range(0));
    const unsigned each = static_cast<unsigned>(state.range(1));
    std::vector<std::unique_ptr<serverkit::DirectoryClient>> clients;
    for (unsigned i = 0; i < workstations; ++i) clients.push_back(std::make_unique<serverkit::DirectoryClient>(server));
    std::uint64_t verified = 0, refused = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<std::uint64_t> ok{0}, bad{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workstations; ++i)
            threads.emplace_back([&, i] {
                for (unsigned k = 0; k < each; ++k)
                    (clients[i]->verifyPassword("CN=Admin.O=Org", "secret") == 0 ? ok : bad)++;
            });
        for (auto& t : threads) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        verified += ok;
        refused += bad;
    }
    const double rate = static_cast<double>(verified) / seconds;
    state.counters["verifications_per_s"] = rate;
    state.counters["refused_or_lost"] = static_cast<double>(refused);
    state.counters["rsa_ceiling_per_s"] = rsaCeiling();
    state.counters["fraction_of_ceiling"] = rate / rsaCeiling();
}
BENCHMARK(BM_Verifications)->Args({1, 200})->Args({16, 100})->Args({64, 50})->Args({256, 20})->UseRealTime()->Iterations(3);

}  // namespace
