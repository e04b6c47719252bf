// Many simulated workstations verify passwords against one dsserver at once, each the whole
// exchange (resolve, 57, 53, resolve, 3, 56; twelve datagrams) on its own connection. Reported in the
// same run beside it:
// - the RSA ceiling as the server uses its key: every thread its own copy of one 512-bit key (as each
//   worker has), private operations per second over all cores;
// - the CPU of one private operation, and the server process's own CPU per whole verification (from
//   its CPU clock), with their ratio; the server has a worker for each core its load's threads leave;
// - how the workers scale from 1 to W, the server held to W cores and the clients to the others, so
//   that the clients take no core of the server's.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/server/datagram_floor.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "support/fiber_clients.h"
#include "support/process_cpu.h"
#include "server/crypto/openssl.h"
#include "server/crypto/rsa_key.h"

namespace {

using Clock = std::chrono::steady_clock;
using dstest::processCpuSeconds;
using dstest::processUserSeconds;
using dstest::threadCpuSeconds;

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

const dsserver::crypto::SecureBytes& keyDer() {
    static const dsserver::crypto::SecureBytes der = [] {
        dsserver::crypto::initialise();
        return dsserver::crypto::RsaKey::generate(512)->toDer();
    }();
    return der;
}

// One private operation over and over on this thread's own copy of the key until `stop`.
std::uint64_t privateOperations(const std::atomic<bool>& stop) {
    auto key = dsserver::crypto::RsaKey::fromDer(keyDer());
    dsserver::crypto::PrivateOperation op(*key);
    std::vector<std::uint8_t> in(64, 0x5A), out(64);
    in[63] = 0x01;
    std::uint64_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) n += op.run(in, out) ? 1 : 0;
    return n;
}

// Private operations per second over all cores for one second, a key per thread.
double rsaCeiling() {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < cores(); ++i) threads.emplace_back([&] { done += privateOperations(stop); });
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU of one private operation on one thread, in microseconds.
double rsaOperationCpuUs() {
    std::atomic<bool> stop{false};
    double cpu = 0;
    std::uint64_t n = 0;
    std::thread worker([&] {
        double before = threadCpuSeconds();
        n = privateOperations(stop);
        cpu = threadCpuSeconds() - before;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    worker.join();
    return n == 0 ? 0 : cpu * 1e6 / static_cast<double>(n);
}

cpu_set_t coreRange(unsigned first, unsigned count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned i = first; i < first + count && i < cores(); ++i) CPU_SET(i, &set);
    return set;
}

void holdThisThreadTo(const cpu_set_t& set) { pthread_setaffinity_np(pthread_self(), sizeof set, &set); }

struct Figures {
    double perSecond = 0, serverCpuUs = 0, serverUserUs = 0, serverCoresBusy = 0, clientCpuUs = 0;
    double rsaOpUnderLoadUs = 0;  // one private operation's CPU, timed on a thread beside the load
    std::uint64_t verified = 0, refused = 0;
};

// The threads a load of `clients` runs on as fibers, as bench_compare's.
unsigned loadThreads(unsigned clients) { return std::min(dstest::loadThreadsBesideAServer(), std::max(1u, clients)); }

// The server's workers beside such a load: one for each core the load's threads leave, as
// bench_compare gives it.
unsigned serverWorkers() { return std::max(1u, cores() - std::min(cores(), dstest::loadThreadsBesideAServer())); }

// `clients` workstations verifying `each` times, run as fibers on `threads` threads held to
// `clientCores`; with `timeRsa`, a thread beside them times private operations under the same load.
Figures verify(const serverkit::Endpoint& server, pid_t pid, unsigned clients, unsigned each, unsigned threads,
               const cpu_set_t* clientCores, bool timeRsa = false) {
    std::vector<std::unique_ptr<serverkit::DirectoryClient>> workstations;
    for (unsigned i = 0; i < clients; ++i) workstations.push_back(std::make_unique<serverkit::DirectoryClient>(server));
    std::atomic<std::uint64_t> ok{0}, bad{0};
    std::atomic<bool> loadDone{false};
    double rsaCpu = 0;
    std::uint64_t rsaOps = 0;
    std::thread rsa;
    if (timeRsa)
        rsa = std::thread([&] {
            const double before = threadCpuSeconds();
            rsaOps = privateOperations(loadDone);
            rsaCpu = threadCpuSeconds() - before;
        });
    const double cpuBefore = processCpuSeconds(pid), userBefore = processUserSeconds(pid);
    const double clientsBefore = processCpuSeconds(::getpid());
    const auto start = Clock::now();
    dstest::runAsFibers(
        clients, threads,
        [&](unsigned i) {
            for (unsigned k = 0; k < each; ++k)
                (workstations[i]->verifyPassword("CN=Admin.O=Org", "secret") == 0 ? ok : bad)++;
        },
        [&] {
            if (clientCores) holdThisThreadTo(*clientCores);
        });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds(pid) - cpuBefore, user = processUserSeconds(pid) - userBefore;
    loadDone = true;
    if (rsa.joinable()) rsa.join();
    const double clientsCpu = processCpuSeconds(::getpid()) - clientsBefore - rsaCpu;
    Figures f;
    f.verified = ok;
    f.refused = bad;
    f.perSecond = static_cast<double>(ok) / seconds;
    f.serverCpuUs = ok == 0 ? 0 : cpu * 1e6 / static_cast<double>(ok);
    f.serverUserUs = ok == 0 ? 0 : user * 1e6 / static_cast<double>(ok);
    f.serverCoresBusy = cpu / seconds;
    f.clientCpuUs = ok == 0 ? 0 : clientsCpu * 1e6 / static_cast<double>(ok);
    f.rsaOpUnderLoadUs = rsaOps == 0 ? 0 : rsaCpu * 1e6 / static_cast<double>(rsaOps);
    return f;
}

serverkit::ServerNetwork& network() {
    static serverkit::ServerNetwork n(serverkit::testTree(60, 0));
    return n;
}

void BM_RsaPrivateCeiling(benchmark::State& state) {
    double ceiling = 0, opUs = 0;
    for (auto _ : state) {
        ceiling = rsaCeiling();
        opUs = rsaOperationCpuUs();
    }
    state.counters["rsa_private_per_s"] = ceiling;
    state.counters["rsa_op_cpu_us"] = opUs;
}
BENCHMARK(BM_RsaPrivateCeiling)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Verifications(benchmark::State& state) {
    static const serverkit::Endpoint server = network().start("FS1", serverWorkers());
    const pid_t pid = network().pid("FS1");
    const auto clients = static_cast<unsigned>(state.range(0));
    const auto each = static_cast<unsigned>(state.range(1));
    static const floorbench::Exchange exchange = floorbench::recordVerification(server, "CN=Admin.O=Org", "secret");
    Figures total;
    double cpuUs = 0, userUs = 0, loadedOpUs = 0, floorUs = 0, floorPerSecond = 0;
    for (auto _ : state) {
        Figures f = verify(server, pid, clients, each, loadThreads(clients), nullptr, true);
        {
            floorbench::EchoServer echo(serverWorkers(), exchange);
            const auto floor = floorbench::exchangeLoad(echo, exchange, clients, each, loadThreads(clients), nullptr);
            floorUs += floor.serverCpuUs;
            floorPerSecond += floor.perSecond;
        }
        total.verified += f.verified;
        total.refused += f.refused;
        total.perSecond += f.perSecond;
        cpuUs += f.serverCpuUs;
        userUs += f.serverUserUs;
        loadedOpUs += f.rsaOpUnderLoadUs;
    }
    const auto runs = static_cast<double>(state.iterations());
    // The operation's CPU measured now, beside the server's: both under the machine's present load.
    const double ceiling = rsaCeiling(), opUs = rsaOperationCpuUs();
    state.counters["verifications_per_s"] = total.perSecond / runs;
    state.counters["refused_or_lost"] = static_cast<double>(total.refused);
    state.counters["rsa_ceiling_per_s"] = ceiling;
    state.counters["fraction_of_ceiling"] = total.perSecond / runs / ceiling;
    state.counters["server_cpu_us_per_verification"] = cpuUs / runs;
    state.counters["rsa_op_cpu_us"] = opUs;
    state.counters["cpu_per_verification_over_rsa_op"] = cpuUs / runs / opUs;
    state.counters["server_user_us_per_verification"] = userUs / runs;
    state.counters["user_cpu_over_rsa_op"] = userUs / runs / opUs;
    // The same ratio with the operation timed beside the load, under the same contention for caches
    // and cores as the server's own operations.
    state.counters["rsa_op_under_load_cpu_us"] = loadedOpUs / runs;
    state.counters["cpu_per_verification_over_loaded_rsa_op"] = loadedOpUs == 0 ? 0 : cpuUs / loadedOpUs;
    state.counters["load_threads"] = loadThreads(clients);
    state.counters["server_workers"] = serverWorkers();
    // The datagrams alone: the same load against a server of the same socket loop that only answers.
    state.counters["floor_server_cpu_us_per_exchange"] = floorUs / runs;
    state.counters["floor_exchanges_per_s"] = floorPerSecond / runs;
    state.counters["cpu_per_verification_over_floor_plus_rsa_op"] =
        loadedOpUs == 0 ? 0 : cpuUs / runs / (floorUs / runs + loadedOpUs / runs);
}
BENCHMARK(BM_Verifications)->Args({1, 200})->Args({16, 200})->Args({64, 200})->Args({256, 50})->UseRealTime()->Iterations(3);

// The server of `workers` workers held to the first `serverCores` cores, the clients to the cores
// after them; a network of its own for each count.
Figures heldRun(unsigned workers, unsigned serverCores, unsigned clients, unsigned each) {
    serverkit::ServerNetwork held(serverkit::testTree(60, 0));
    cpu_set_t original;
    pthread_getaffinity_np(pthread_self(), sizeof original, &original);
    const cpu_set_t serverSet = coreRange(0, serverCores), clientSet = coreRange(serverCores, cores() - serverCores);
    holdThisThreadTo(serverSet);  // the server's process takes the affinity of the thread that starts it
    const serverkit::Endpoint server = held.start("FS1", workers);
    pthread_setaffinity_np(pthread_self(), sizeof original, &original);
    const unsigned threads = std::max(1u, cores() - serverCores);  // a thread of fibers on each client core
    verify(server, held.pid("FS1"), clients, 5, threads, &clientSet);  // warm: connections and caches
    const Figures f = verify(server, held.pid("FS1"), clients, each, threads, &clientSet);
    held.stop("FS1");
    return f;
}

// Workers from 1 to W. The server is held to W cores and the clients to the rest, W chosen from the
// CPU a verification costs each side in the one-worker run, so that the clients can keep W workers
// busy without taking a core of theirs.
void BM_WorkerScaling(benchmark::State& state) {
    Figures oneRun, manyRun;
    unsigned wide = 1;
    for (auto _ : state) {
        oneRun = heldRun(1, 1, 16, 60);
        const double serverShare = oneRun.serverCpuUs / std::max(oneRun.serverCpuUs + oneRun.clientCpuUs, 1e-9);
        wide = std::clamp(static_cast<unsigned>(static_cast<double>(cores()) * serverShare), 1u, std::max(1u, cores() - 1));
        manyRun = heldRun(wide, wide, 64, 40);
    }
    const double one = oneRun.refused == 0 ? oneRun.perSecond : 0, many = manyRun.refused == 0 ? manyRun.perSecond : 0;
    state.counters["server_cores"] = wide;
    state.counters["client_cores"] = cores() - wide;
    state.counters["server_cpu_us_per_verification"] = oneRun.serverCpuUs;
    state.counters["client_cpu_us_per_verification"] = oneRun.clientCpuUs;
    // How busy the server's cores were: a server short of its cores' worth was held back by the clients.
    state.counters["one_worker_cores_busy"] = oneRun.serverCoresBusy;
    state.counters["all_workers_cores_busy"] = manyRun.serverCoresBusy;
    state.counters["one_worker_per_s"] = one;
    state.counters["all_workers_per_s"] = many;
    state.counters["scaling"] = one == 0 ? 0 : many / one;
    state.counters["scaling_per_worker"] = one == 0 ? 0 : many / one / wide;
    // Verifications per second for each core's worth of the server's CPU, W workers against one: how
    // much of a core's work the server keeps as it widens, whether or not the clients kept it busy.
    const double perBusyOne = oneRun.serverCoresBusy > 0 ? one / oneRun.serverCoresBusy : 0;
    const double perBusyMany = manyRun.serverCoresBusy > 0 ? many / manyRun.serverCoresBusy : 0;
    state.counters["scaling_per_busy_core"] = perBusyOne == 0 ? 0 : perBusyMany / perBusyOne;
}
BENCHMARK(BM_WorkerScaling)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
