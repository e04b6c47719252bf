// What a sender with no credentials gets out of a real dsserver, each figure beside its peer from the
// same run: creates that fill the table and whether a new client still verifies, the memory 2,000
// unfinished 64 kB messages hold, wrong guesses checked by 60 connections that fire at once against a
// lockout of 5, server CPU per verification for a normal and for a 64 kB envelope, and audit rows a
// second written for requests without a challenge. DSSERVER_UNDER_TEST names another dsserver build
// to measure.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kit/attacker.h"
#include "kit/directory_client.h"
#include "kit/server_process.h"
#include "server/store/store.h"

namespace {

using namespace serverkit;

const std::string kUser = "CN=Admin.O=Org";

// The CPU time of all the server's threads, in seconds (the scheduler's own count, in nanoseconds).
double cpuSeconds(pid_t pid) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ns = 0;
        if (in >> ns) total += ns;
    }
    return double(total) / 1e9;
}

// Tries a second for two seconds, then, the server stopped, the audit rows a second it wrote that match.
// `countRows` is a query literal: the store keeps its statements by their text's address.
std::pair<double, double> triesAndRows(ServerNetwork& network, const std::function<void()>& once, const char* countRows) {
    unsigned tries = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        once();
        ++tries;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    network.stop("FS1");
    std::string error;
    auto store = dsserver::store::Store::open(network.store("FS1"), error);
    auto count = store->database().prepare(countRows);
    return {tries / seconds, count.step() ? double(count.integer(0)) / seconds : -1};
}

void Flood(benchmark::State& state) {
    for (auto _ : state) {
        ServerNetwork network(testTree());
        Endpoint fs1 = network.start("FS1");
        FloodResult flood = floodCreates(fs1, 70000);
        DirectoryClient client(fs1);
        std::int32_t verified = kNoDirectoryReply;
        try {
            verified = client.verifyPassword(kUser, "secret");
        } catch (const std::exception&) {
        }
        state.counters["creates_answered"] = flood.answered;
        state.counters["answered_F9"] = flood.noConnectionLeft;
        state.counters["new_client_verified"] = verified == 0 ? 1 : 0;
    }
}

void UnfinishedMessages(benchmark::State& state) {
    for (auto _ : state) {
        ServerNetwork network(testTree());
        Endpoint fs1 = network.start("FS1");
        Announcers a(fs1, 2000);
        const long before = residentKb(network.pid("FS1"));
        a.announceAllButLast(58, 65535);
        state.counters["growth_MB"] = double(residentKb(network.pid("FS1")) - before) / 1024;
        state.counters["refused_connections"] = a.refused();
    }
}

void GuessesThroughTheLockout(benchmark::State& state) {
    unsigned checkedAll = 0, lockedAll = 0, trials = 0, most = 0;
    for (auto _ : state) {
        ServerNetwork network(testTree(60, 5));
        Endpoint fs1 = network.start("FS1", 8);
        GuessResult r = guessAtOnce(fs1, kUser, 60);
        const unsigned checked = r.checked, locked = r.locked;
        checkedAll += checked;
        lockedAll += locked;
        most = std::max(most, checked);
        ++trials;
    }
    state.counters["proofs_checked_mean"] = double(checkedAll) / trials;
    state.counters["proofs_checked_most"] = most;
    state.counters["refused_locked_mean"] = double(lockedAll) / trials;
}

void EnvelopeCpu(benchmark::State& state) {
    constexpr int kRequests = 100;
    for (auto _ : state) {
        ServerNetwork network(testTree(60, 0));
        Endpoint fs1 = network.start("FS1");
        UserSession x(fs1, kUser);
        const std::size_t payload = (x.key.bits - 1) / 8 - 8;
        Bytes big = randomBytes(990 * payload);
        double normal = 0, oversized = 0;
        for (bool large : {false, true}) {
            const double start = cpuSeconds(network.pid("FS1"));
            for (int i = 0; i < kRequests; ++i) {
                x.begin();
                Bytes hash = passwordHash(x.login.hashId, "secret"), inner = secretKeyEncrypt(hash, x.login.challenge);
                Bytes envelope = large ? sealUnder(x.key, big, inner) : seal(x.key, inner);
                Bytes data = {1, 0, 0, 0};
                for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(x.entry >> (8 * b)));
                for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(envelope.size() >> (8 * b)));
                data.insert(data.end(), envelope.begin(), envelope.end());
                x.c->request(56, data);
            }
            (large ? oversized : normal) = (cpuSeconds(network.pid("FS1")) - start) / kRequests * 1000;
        }
        state.counters["normal_ms"] = normal;
        state.counters["oversized_ms"] = oversized;
        state.counters["ratio"] = normal > 0 ? oversized / normal : 0;
    }
}

void AuditRowsWithoutAChallenge(benchmark::State& state) {
    for (auto _ : state) {
        ServerNetwork network(testTree());
        Endpoint fs1 = network.start("FS1");
        std::uint32_t entry = 0;
        {
            DirectoryClient client(fs1);
            entry = client.resolve(kUser).second.entryId;
        }
        NcpClient sender(fs1);
        sender.connect();
        Bytes verify = {1, 0, 0, 0};
        for (int b = 0; b < 4; ++b) verify.push_back(static_cast<std::uint8_t>(entry >> (8 * b)));
        verify.insert(verify.end(), {40, 0, 0, 0});
        verify.resize(52, 0);
        auto [requests, rows] = triesAndRows(network, [&] { sender.request(56, verify); }, "SELECT count(*) FROM audit WHERE outcome != 0");
        state.counters["requests_per_s"] = requests;
        state.counters["rows_per_s"] = rows;
    }
}

// What a sender can still have written: each try on a locked account needs a begin login first.
void AuditRowsOnALockedAccount(benchmark::State& state) {
    for (auto _ : state) {
        ServerNetwork network(testTree(60, 1));
        Endpoint fs1 = network.start("FS1");
        UserSession x(fs1, kUser);
        const Bytes wrong = passwordHash(x.login.hashId, "guess");
        x.c->request(56, x.client.verifyRequest(x.entry, x.key, wrong, x.login.challenge));
        auto [tries, rows] = triesAndRows(
            network,
            [&] {
                x.begin();
                x.c->request(56, x.client.verifyRequest(x.entry, x.key, wrong, x.login.challenge));
            },
            "SELECT count(*) FROM audit WHERE outcome = -709");
        state.counters["tries_per_s"] = tries;
        state.counters["rows_per_s"] = rows;
    }
}

BENCHMARK(Flood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UnfinishedMessages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GuessesThroughTheLockout)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(EnvelopeCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AuditRowsWithoutAChallenge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AuditRowsOnALockedAccount)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
